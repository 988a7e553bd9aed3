/*
 * Runs the central server, the reporter and Servora as child processes that share one private
 * folder and talk over local ports. A providers file is written first and handed to
 * veldra-central; the port that program writes to central.port is read into centralPort_ and
 * passed on to Servora. The three long-running programs go through Start, which names their output
 * files, so a failed wait can quote the .err file in its error. StartServing chains the steps in
 * the order they depend on each other and ends at the first failure.
 */
#include "tests/e2e/system_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/xml/document.h"
#include "tests/support/build_paths.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/network.h"

namespace QUARLO::Veldra::E2e {

using Platform::Xml::EscapeXmlAttributeText;
using Platform::Xml::EscapeXmlText;

TestSystem::TestSystem() {
  for (const char* sub : {"data", "logs", "runtime", "tmp", "home"}) (void)folder_.Folder(sub);
  const char* keep = std::getenv("VELDRA_E2E_KEEP");
  // Only the exact value 1 keeps the folder; unset, empty or any other text leaves it to be
  // removed.
  if (keep != nullptr && std::string(keep) == "1") folder_.Keep();
}

// These explicit stops are needed because folder_ is declared after the three children and so is
// destroyed before them: left to the children's own destructors, the folder would go while
// programs still write to it. The grace time is per child, so three that ignore SIGTERM take about
// 15 seconds.
TestSystem::~TestSystem() {
  // Servora first (it talks to the others), then the peers; each is asked, then made to stop.
  for (TestSupport::ChildProcess* c : {&servora, &reporter, &central}) (void)c->Stop(5000);
}

std::string TestSystem::Program(const std::string& name) { return TestSupport::BuildProgram(name); }

// True means only that the launch worked, not that the program is ready; StartCentral and
// StartReporter wait for a sign of that themselves. The name must differ between programs running
// together, or they would share output files.
bool TestSystem::Start(TestSupport::ChildProcess& child, const std::string& program,
                       const std::vector<std::string>& arguments, const std::string& name,
                       std::vector<std::string> environment, std::string* error) const {
  TestSupport::ChildOptions options;
  options.environment = std::move(environment);
  options.stdoutPath = Path(name + ".out");
  options.stderrPath = Path(name + ".err");
  options.nullStdio = true;  // standard input is /dev/null
  return child.Start(program, arguments, options, error);
}

std::vector<std::string> TestSystem::Environment() const {
  // The one source root listed is the data folder MakeGeoTiff writes to, so its rasters lie under
  // it.
  return {"VELDRA_RUNTIME_DIR=" + Path("runtime"),
          "VELDRA_REGISTRY=" + Path("registry.db"),
          "TMPDIR=" + Path("tmp"),
          "VELDRA_ALLOWED_SOURCE_ROOTS=" + Path("data"),
          "XDG_DATA_HOME=" + Path("home"),
          "XDG_CONFIG_HOME=" + Path("home"),
          "XDG_RUNTIME_DIR=" + Path("runtime")};
}

std::string TestSystem::MakeGeoTiff(const std::string& name, int columns, int rows, int bands,
                                    bool sixteenBit, double originX, double originY,
                                    double pixelSize) const {
  const std::string path = Path("data/" + name);
  // The projection is fixed to a metre grid, so origin and pixel size are metres; an easting of
  // 500000 lies on the 9 degree meridian.
  const char* wkt =
      "PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
      "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
      "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],"
      "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
      "AUTHORITY[\"EPSG\",\"32632\"]]";
  const bool ok = TestSupport::WriteGeoTiff(path, {.columns = columns,
                                                   .rows = rows,
                                                   .bands = bands,
                                                   .type = sixteenBit ? GDT_UInt16 : GDT_Byte,
                                                   .originX = originX,
                                                   .originY = originY,
                                                   .pixelSize = pixelSize,
                                                   .srs = wkt,
                                                   .value = [sixteenBit](int b, int c, int r) {
                                                     // Before the wrap, values step by 7 along a row, 13
                                                     // down a column and 101 between bands, so swapped
                                                     // axes or bands show up. For b = 1, c = 30, r = 10
                                                     // the sum is 441: stored as 441 in sixteen bits, as
                                                     // 441 - 256 = 185 in eight. The modulus 60000 stays
                                                     // below the sixteen-bit limit of 65535.
                                                     return (c * 7 + r * 13 + b * 101) %
                                                            (sixteenBit ? 60000 : 256);
                                                   }});
  return ok ? path : std::string();
}

void TestSystem::WriteProvidersFile(
    const std::string& providerName, int providerPort, const std::vector<ServiceEntry>& services,
    const std::vector<std::pair<std::string, std::string>>& config) {
  WriteProvidersFile({{providerName, providerPort, services, config}});
}

void TestSystem::WriteProvidersFile(const std::vector<ProviderEntry>& providers) {
  std::ostringstream xml;
  xml << "<Providers>\n";
  for (const ProviderEntry& p : providers) {
    xml << "  <ServiceProvider Name=\"" << EscapeXmlAttributeText(p.name) << "\">\n"
        << "    <Config>\n      <Endpoint>" << p.port << "</Endpoint>\n";
    // The setting's name becomes the element's tag unescaped, so it must be a valid XML name; the
    // value may be any text, as it is escaped.
    for (const auto& [name, value] : p.config) {
      xml << "      <" << name << ">" << EscapeXmlText(value) << "</" << name << ">\n";
    }
    xml << "    </Config>\n    <Services>\n";
    for (const ServiceEntry& s : p.services) {
      xml << "      <Service><Name>" << EscapeXmlText(s.name) << "</Name><Source>"
          << EscapeXmlText(s.source) << "</Source></Service>\n";
    }
    xml << "    </Services>\n  </ServiceProvider>\n";
  }
  xml << "</Providers>\n";
  // The temporary stream is closed at the end of this statement, so a program started next finds
  // the file written out. An earlier providers file is replaced.
  std::ofstream(Path("providers.xml")) << xml.str();
}

// The providers file must be written before this call, and error must point to a string.
bool TestSystem::StartCentral(const std::vector<std::string>& extra, std::string* error) {
  std::vector<std::string> args{"--config",     Path("providers.xml"), "--state",
                                CentralState(), "--port-file",         Path("central.port")};
  args.insert(args.end(), extra.begin(), extra.end());
  ::unlink(Path("central.port").c_str());  // a port file of an earlier run is not this one's
  if (!Start(central, Program("veldra-central"), args, "central", Environment(), error)) {
    return false;
  }
  // A non-empty port file is the sign of readiness. The wait also ends when the process dies, so a
  // crash does not cost the full 20 seconds; that is why Running is asked once more afterwards.
  if (!WaitFor([&] { return !ReadText(Path("central.port")).empty() || !central.Running(); },
               20000) ||
      !central.Running()) {
    *error = "veldra-central did not start: " + ReadText(Path("central.err"));
    return false;
  }
  // Text that is no number gives 0, which counts as a failed start.
  centralPort_ = std::atoi(ReadText(Path("central.port")).c_str());
  return centralPort_ > 0;
}

bool TestSystem::StartReporter(std::string* error) {
  if (!Start(reporter, Program("QuarloVeldraReporterService"), {"--log-dir", Path("logs")},
             "reporter", Environment(), error)) {
    return false;
  }
  // The reporter opens its log before it serves its pipe.
  if (!WaitFor([&] { return ::access(ReporterLog().c_str(), F_OK) == 0 || !reporter.Running(); },
               20000) ||
      !reporter.Running()) {
    *error = "the reporter did not start: " + ReadText(Path("reporter.err"));
    return false;
  }
  // The log file can appear before the pipe is served, so a fixed pause follows the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

void TestSystem::ExportEnvironment() const {
  for (const std::string& entry : Environment()) {
    // Splitting at the first equals sign keeps any later one in the value. The change affects the
    // whole process and is not undone here, so call this before other threads read the
    // environment.
    const size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

std::vector<std::pair<std::string, std::string>> TestSystem::ServingConfig(
    int manageIntervalSeconds) {
  return {{"ManageInterval", std::to_string(manageIntervalSeconds)},
          {"AutoSyncInterval", "0"},
          {"CreateLogs", "true"},
          {"PowerRating", "1"},
          {"MaxNumConnections", "0"},
          {"ConnectionTimeout", "0"},
          {"HostMachine", "localhost"}};
}

bool TestSystem::StartServing(const std::string& providerName,
                              const std::vector<ServiceEntry>& services, int* port,
                              std::string* error) {
  *port = TestSupport::FreeTcpPort();
  // The port is picked before anything starts because the providers file has to name it.
  WriteProvidersFile(providerName, *port, services, ServingConfig());
  // The left-to-right order of && matters: CentralPort() is read only after StartCentral has set
  // it, and would still be 0 on a fresh system before that.
  return StartCentral({}, error) && StartReporter(error) &&
         StartServora({"-console", providerName, "127.0.0.1", std::to_string(CentralPort())}, false,
                      error);
}

bool TestSystem::StartServora(const std::vector<std::string>& arguments, bool asService,
                              std::string* error) {
  std::vector<std::string> env = Environment();
  // systemd sets INVOCATION_ID for the processes of its units, so its presence imitates a service
  // start.
  if (asService) env.push_back("INVOCATION_ID=veldra-e2e");
  return Start(servora, Program("Servora"), arguments, "servora", env, error);
}

int TestSystem::CentralCall(int providerPort, const std::vector<std::string>& command,
                            std::string* output) {
  // The address is the provider's own port, not the central server's. RunProgram's -1 comes back
  // when the call cannot start or takes over 60 seconds.
  std::vector<std::string> args{"--call", "127.0.0.1:" + std::to_string(providerPort)};
  args.insert(args.end(), command.begin(), command.end());
  const TestSupport::ProgramResult run =
      TestSupport::RunProgram(Program("veldra-central"), args, Environment(), 60000);
  // Standard error is appended after standard output, so a failed call brings its reason along in
  // the same string.
  if (output != nullptr) *output = run.output + run.errors;
  return run.exitCode;
}

}  // namespace QUARLO::Veldra::E2e

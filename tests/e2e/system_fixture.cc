#include "tests/e2e/system_fixture.h"

#include <fcntl.h>
#include <gdal.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace QUARLO::Veldra::E2e {

namespace {

std::string NameOf(const std::string& assignment) {
  return assignment.substr(0, assignment.find('='));
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A TCP socket bound to a free port of `host` (network order), its port in *port; -1 (and *port
// left alone) when none can be bound.
int BindFreePort(in_addr_t host, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = host;
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    *port = ntohs(address.sin_port);
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Child

Child::~Child() { Kill(); }

bool Child::Start(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& stdoutPath,
                  const std::string& stderrPath, std::string* error) {
  Kill();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& o : environment) replaced = replaced || NameOf(o) == NameOf(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Prepared before the fork: the child only makes async-signal-safe calls before exec.
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || err < 0) {
    if (error != nullptr) *error = "cannot open the output files of " + program;
    for (int fd : {in, out, err}) {
      if (fd >= 0) ::close(fd);
    }
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A child dies with the test that started it, even when the test is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  for (int fd : {in, out, err}) ::close(fd);
  if (pid < 0) {
    if (error != nullptr) *error = "cannot start " + program + ": " + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  reaped_ = false;
  exitCode_ = -1;
  return true;
}

bool Child::Running() { return pid_ > 0 && !reaped_ && Wait(0) == -1; }

int Child::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  if (reaped_) return exitCode_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    if (r < 0) {
      reaped_ = true;
      return exitCode_;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::Signal(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

void Child::Kill() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    (void)Wait(10000);
  }
}

// ---------------------------------------------------------------------------------------------
// TestSystem

TestSystem::TestSystem() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veldra-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  dir_ = pattern;
  for (const char* sub : {"data", "logs", "runtime", "tmp", "home"}) {
    ::mkdir(Path(sub).c_str(), 0700);
  }
}

TestSystem::~TestSystem() {
  // Servora first (it talks to the others), then the peers; each is asked, then made to stop.
  for (Child* c : {&servora, &reporter, &central}) {
    c->Signal(SIGTERM);
    if (c->Wait(5000) == -1) c->Kill();
  }
  // VELDRA_E2E_KEEP=1 keeps the folder (logs, outputs) for a look after a failure.
  const char* keep = std::getenv("VELDRA_E2E_KEEP");
  if (keep != nullptr && std::string(keep) == "1") return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TestSystem::Program(const std::string& name) {
  const char* build = std::getenv("VELDRA_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/bin/" + name;
}

std::vector<std::string> TestSystem::Environment() const {
  return {"VELDRA_RUNTIME_DIR=" + Path("runtime"),
          "VELDRA_REGISTRY=" + Path("registry.db"),
          "TMPDIR=" + Path("tmp"),
          "VELDRA_ALLOWED_SOURCE_ROOTS=" + Path("data"),
          "XDG_DATA_HOME=" + Path("home"),
          "XDG_CONFIG_HOME=" + Path("home"),
          "XDG_RUNTIME_DIR=" + Path("runtime")};
}

int TestSystem::FreePort() {
  int port = 0;
  const int fd = BindFreePort(htonl(INADDR_LOOPBACK), &port);
  if (fd >= 0) ::close(fd);
  return port;
}

int TestSystem::HoldFreePort(int* port) {
  const int fd = BindFreePort(htonl(INADDR_ANY), port);
  if (fd < 0 || ::listen(fd, 1) == 0) return fd;
  ::close(fd);
  return -1;
}

std::string TestSystem::MakeGeoTiff(const std::string& name, int columns, int rows, int bands,
                                    bool sixteenBit, double originX, double originY,
                                    double pixelSize) const {
  GDALAllRegister();
  const std::string path = Path("data/" + name);
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  const GDALDataType type = sixteenBit ? GDT_UInt16 : GDT_Byte;
  GDALDatasetH dataset = GDALCreate(driver, path.c_str(), columns, rows, bands, type, nullptr);
  if (dataset == nullptr) return std::string();
  double transform[6] = {originX, pixelSize, 0.0, originY, 0.0, -pixelSize};
  GDALSetGeoTransform(dataset, transform);
  const char* wkt =
      "PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
      "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
      "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],"
      "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
      "AUTHORITY[\"EPSG\",\"32632\"]]";
  GDALSetProjection(dataset, wkt);
  bool ok = true;
  for (int b = 1; b <= bands; ++b) {
    std::vector<uint16_t> values(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        values[static_cast<size_t>(r) * columns + c] =
            static_cast<uint16_t>((c * 7 + r * 13 + b * 101) % (sixteenBit ? 60000 : 256));
      }
    }
    GDALRasterBandH band = GDALGetRasterBand(dataset, b);
    ok = ok && GDALRasterIO(band, GF_Write, 0, 0, columns, rows, values.data(), columns, rows,
                            GDT_UInt16, 0, 0) == CE_None;
  }
  GDALClose(dataset);
  return ok ? path : std::string();
}

void TestSystem::WriteProvidersFile(
    const std::string& providerName, int providerPort, const std::vector<ServiceEntry>& services,
    const std::vector<std::pair<std::string, std::string>>& config) {
  std::ostringstream xml;
  xml << "<Providers>\n  <ServiceProvider Name=\"" << Escape(providerName) << "\">\n"
      << "    <Config>\n      <Endpoint>" << providerPort << "</Endpoint>\n";
  for (const auto& [name, value] : config) {
    xml << "      <" << name << ">" << Escape(value) << "</" << name << ">\n";
  }
  xml << "    </Config>\n    <Services>\n";
  for (const ServiceEntry& s : services) {
    xml << "      <Service><Name>" << Escape(s.name) << "</Name><Source>" << Escape(s.source)
        << "</Source></Service>\n";
  }
  xml << "    </Services>\n  </ServiceProvider>\n</Providers>\n";
  std::ofstream(Path("providers.xml")) << xml.str();
}

bool TestSystem::StartCentral(const std::vector<std::string>& extra, std::string* error) {
  std::vector<std::string> args{"--config",     Path("providers.xml"), "--state",
                                CentralState(), "--port-file",         Path("central.port")};
  args.insert(args.end(), extra.begin(), extra.end());
  ::unlink(Path("central.port").c_str());  // a port file of an earlier run is not this one's
  if (!central.Start(Program("veldra-central"), args, Environment(), Path("central.out"),
                     Path("central.err"), error)) {
    return false;
  }
  if (!WaitFor([&] { return !ReadText(Path("central.port")).empty() || !central.Running(); },
               20000) ||
      !central.Running()) {
    *error = "veldra-central did not start: " + ReadText(Path("central.err"));
    return false;
  }
  centralPort_ = std::atoi(ReadText(Path("central.port")).c_str());
  return centralPort_ > 0;
}

bool TestSystem::StartReporter(std::string* error) {
  if (!reporter.Start(Program("QuarloVeldraReporterService"), {"--log-dir", Path("logs")},
                      Environment(), Path("reporter.out"), Path("reporter.err"), error)) {
    return false;
  }
  // The reporter opens its log before it serves its pipe.
  if (!WaitFor([&] { return ::access(ReporterLog().c_str(), F_OK) == 0 || !reporter.Running(); },
               20000) ||
      !reporter.Running()) {
    *error = "the reporter did not start: " + ReadText(Path("reporter.err"));
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

bool TestSystem::StartServora(const std::vector<std::string>& arguments, bool asService,
                              std::string* error) {
  std::vector<std::string> env = Environment();
  if (asService) env.push_back("INVOCATION_ID=veldra-e2e");
  return servora.Start(Program("Servora"), arguments, env, Path("servora.out"), Path("servora.err"),
                       error);
}

int TestSystem::CentralCall(int providerPort, const std::vector<std::string>& command,
                            std::string* output) {
  std::vector<std::string> args{"--call", "127.0.0.1:" + std::to_string(providerPort)};
  args.insert(args.end(), command.begin(), command.end());
  Child call;
  std::string error;
  if (!call.Start(Program("veldra-central"), args, Environment(), Path("call.out"),
                  Path("call.err"), &error)) {
    if (output != nullptr) *output = error;
    return -1;
  }
  const int code = call.Wait(60000);
  if (output != nullptr) *output = ReadText(Path("call.out")) + ReadText(Path("call.err"));
  return code;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& predicate, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace QUARLO::Veldra::E2e

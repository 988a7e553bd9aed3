/*
 * Runs a timed load test: a command opens the image service once per connection, gives each
 * connection its own requester and thread, and reduces their counts and timings to a summary line
 * per connection and one throughput report. The workers block on a shared start event, so requests
 * begin only after every connection is open, and they leave their loops once they see the shared
 * stop flag. A worker sets its own done event as it ends. The command waits for these events and
 * joins the threads before it reads the requesters' counters, which have no lock of their own.
 */
#include "editor/client_tester.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <pugixml.hpp>
#include <thread>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/reporter.h"
#include "platform/com/runtime.h"
#include "servicemodel/editor_messages.h"
#include "utility/catch_all.h"

namespace Editora {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
namespace Client = QUARLO::Veldra::ClientLib;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using Ids = ClientTesterIds;

// Raised in the constructor and lowered in the destructor; atomic because the last reference may
// be released on another thread than the one that created the object.
std::atomic<int> g_live{0};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone must leave here: substr would throw if it were given npos as its start.
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string Hex(Com::HRESULT hr) {
  char text[16];
  // The cast gives %X the unsigned argument it needs; E_FAIL, for example, prints as 0x80004005,
  // which with its terminator fits the 16 characters.
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(hr));
  return text;
}

// Eight zeros stand in for the eight columns that follow the description in a normal summary line
// (name, successes, failures, total, mean, deviation, shortest, longest), so failed and finished
// runs have the same number of columns.
constexpr char kFailedLine[] = "|0|0|0|0|0|0|0|0";

}  // namespace

// Divides by the number of values, not by one less. The values 1 and 3 have mean 2 and squares
// adding up to 2, so the result is sqrt(2 / 2) = 1; a single value gives 0.
double StdDev::st_dev() const {
  if (values_.empty()) return 0.0;
  const double m = sum_ / values_.size();
  double squares = 0;
  for (double v : values_) squares += (v - m) * (v - m);
  return std::sqrt(squares / values_.size());
}

// "10, 20; 30|40" gives the corners (10, 20) and (30, 40) with the default 800 by 600 pixels.
// Separators in a row add no field, so "1,,2" has two fields, but a field of blanks between two
// separators does count.
std::optional<AoiRequest> ParseAoiLine(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == ',' || c == ';' || c == '|') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no separator after it and is stored here. The test on the trimmed text
  // keeps a carriage return after a closing separator from counting: "1,2,3," with a trailing "\r"
  // stays at three fields and is rejected.
  if (!Trim(field).empty()) fields.push_back(field);
  if (fields.size() < 4) return std::nullopt;
  AoiRequest request;
  double* coordinates[] = {&request.x1, &request.y1, &request.x2, &request.y2};
  for (int i = 0; i < 4; ++i) {
    *coordinates[i] = StringUtility::ToDoubleFromEnglishLocale(Trim(fields[i]), 0.0);
  }
  if (fields.size() > 4) request.columns = StringUtility::ToLong(Trim(fields[4]), 800);
  if (fields.size() > 5) request.rows = StringUtility::ToLong(Trim(fields[5]), 600);
  return request;
}

void ManualResetEvent::Set() {
  // The flag changes under the mutex so that a waiter which has just found it false cannot miss
  // the notification before it sleeps. Nothing sets it back, so later waiters pass at once.
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  changed_.notify_all();
}

void ManualResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers both a wake-up without a cause and a Set that came before this Wait.
  changed_.wait(lock, [this] { return signalled_; });
}

// ---- SignalledAoiRequester ---------------------------------------------------------------------

bool SignalledAoiRequester::Init(const std::string& aoiFile, Client::IQvxImageService* service,
                                 ManualResetEvent* startEvent, ManualResetEvent* doneEvent,
                                 const std::atomic<bool>* stopFlag, IStatus* status) {
  // The pointers are borrowed. The service, both events and the flag must outlive the worker
  // thread; Execute ensures this by joining its threads before these objects go.
  service_ = service;
  start_ = startEvent;
  done_ = doneEvent;
  stop_ = stopFlag;
  successes_ = failures_ = 0;
  totalTime_ = 0;
  times_.clear();
  // A file that opens takes precedence. The service's extent is looked up only when no name was
  // given or the file could not be opened.
  if (!aoiFile.empty()) file_.open(aoiFile);
  if (file_.is_open()) return true;
  Com::BSTR info;
  pugi::xml_document document;
  pugi::xml_node envelope;
  if (service_ != nullptr && service_->get_ServiceInfo(&info) == Com::S_OK &&
      document.load_string(info.c_str())) {
    envelope = document.select_node("//ImageServiceInfo/ClientEnvelope").node();
    // A service that states its extent only at the top of its information.
    if (!envelope) {
      const pugi::xml_node info = document.select_node("//ImageServiceInfo").node();
      // All four bounds must be present, because a missing one would be read as empty text and
      // silently become 0.
      if (info.child("XMin") && info.child("YMin") && info.child("XMax") && info.child("YMax")) {
        envelope = info;
      }
    }
  }
  if (!envelope) {
    if (status != nullptr) {
      status->Append(Ids::NoAoiFile, Message("ClientTester.NoAoiFile", {aoiFile}),
                     std::string(ClientTester::kTypeName) + ".SignalledAoiRequester.Init", "");
    }
    return false;
  }
  xMin_ = StringUtility::ToDoubleFromEnglishLocale(envelope.child_value("XMin"), 0.0);
  yMin_ = StringUtility::ToDoubleFromEnglishLocale(envelope.child_value("YMin"), 0.0);
  xMax_ = StringUtility::ToDoubleFromEnglishLocale(envelope.child_value("XMax"), 0.0);
  yMax_ = StringUtility::ToDoubleFromEnglishLocale(envelope.child_value("YMax"), 0.0);
  envelopeMode_ = true;
  return true;
}

// With an envelope, each call returns the same full extent, as upper left corner (xMin, yMax) and
// lower right corner (xMax, yMin). With a file, each call continues at the line after the last one
// used and skips lines that do not parse.
bool SignalledAoiRequester::NextRequest(AoiRequest* request) {
  if (envelopeMode_) {
    *request = AoiRequest{xMin_, yMax_, xMax_, yMin_, 800, 600};
    return true;
  }
  // At the end of the file reading starts over; a file without a usable line ends the loop.
  for (int pass = 0; pass < 2; ++pass) {
    std::string line;
    while (std::getline(file_, line)) {
      if (auto parsed = ParseAoiLine(line)) {
        *request = *parsed;
        return true;
      }
    }
    // Reaching the end leaves the stream in a failed state, in which seekg would do nothing, so
    // the state is cleared before the seek.
    file_.clear();
    file_.seekg(0);
    if (!file_) return false;
  }
  // The first pass reads from the current position to the end and the second reads the whole file,
  // so arriving here means that no line could be used.
  return false;
}

// One request has three steps: extract the area, ask for the size of the result, and copy it into
// the buffer. A failure in any of them counts as one failed request in Start.
bool SignalledAoiRequester::MakeAoiRequest(const AoiRequest& r) {
  Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
  if (Com::Failed(service_->ExtractAoi(r.x1, r.y1, r.x2, r.y2, r.columns, r.rows, &ok)) ||
      ok != Com::VARIANT_TRUE) {
    return false;
  }
  int32_t size = 0;
  if (Com::Failed(service_->GetBufferSize(&size)) || size < 0) return false;
  // The buffer only grows and is reused for later requests, so small answers after a large one
  // cost no new allocation inside the timed section.
  if (buffer_.size() < static_cast<size_t>(size)) buffer_.resize(static_cast<size_t>(size));
  // Set back because the extraction left it true, which would hide a copy that reports nothing.
  ok = Com::VARIANT_FALSE;
  if (Com::Failed(service_->GetImageInBuffer(reinterpret_cast<intptr_t>(buffer_.data()), &ok))) {
    return false;
  }
  if (ok != Com::VARIANT_TRUE) {
    Com::BSTR status;
    (void)service_->get_Status(&status);
    return false;
  }
  return true;
}

bool SignalledAoiRequester::Start() {
  using Clock = std::chrono::steady_clock;
  try {
    start_->Wait();
    std::this_thread::yield();
    const auto first = Clock::now();
    const auto second = Clock::now();
    // Two clock readings in a row estimate the cost of reading the clock, which is then subtracted
    // from each measured request.
    const auto overhead = second - first;
    // The flag is tested only between requests. A request in progress runs to its end, so a test
    // can last longer than its set time.
    while (!stop_->load()) {
      AoiRequest request;
      if (!NextRequest(&request)) break;
      std::this_thread::yield();
      const auto begin = Clock::now();
      if (!MakeAoiRequest(request)) {
        // Failures are counted but not timed, so times_ has one entry per success and the mean
        // covers successful requests only.
        ++failures_;
      } else {
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(end - begin - overhead).count();
        times_.push_back(seconds);
        totalTime_ += seconds;
        ++successes_;
      }
    }
  } catch (...) {
  }
  // Placed after the handler so that the event is set even when a request threw; otherwise Execute
  // would wait for this worker for ever.
  done_->Set();
  return true;
}

// ---- ClientTester ------------------------------------------------------------------------------

ClientTester* ClientTester::Create() {
  auto* tester = new ClientTester;
  // This reference belongs to the caller, who must release it.
  tester->AddRef();
  return tester;
}

ClientTester::ClientTester() : CommandHandlerObject(kInterfaces) { ++g_live; }

ClientTester::~ClientTester() {
  // The opened services are released before the client object they were opened from.
  services_.clear();
  client_.Reset();
  --g_live;
}

int ClientTester::LiveCount() { return g_live; }

Com::HRESULT ClientTester::put_CommandEnvironment(Com::IUnknown* environment) {
  environment_ = Com::ComPtr<Com::IUnknown>(environment);
  return Com::S_OK;
}

// The global reporter receives every line, the output file only those marked for it. Flushing
// after each line keeps earlier results if the process ends abruptly.
void ClientTester::Report(const std::string& line, bool toFile) {
  QUARLO::Veldra::Global::GetGlobalReporter()->ReportText(kReportSource, line.c_str());
  if (toFile && output_.is_open()) {
    output_ << line << "\n";
    output_.flush();
  }
}

bool ClientTester::InitializeClientObject() {
  const std::string source = "ClientTester.InitializeClientObject";
  const auto record = [&] {
    myStatus.Prepend(Ids::FatalError, Message("ClientTester.FatalError", {source}), source, "");
  };
  return QUARLO::Veldra::GeneralUtilityLib::CatchAll(false, record, [&] {
    // Drops the client of an earlier run on the same tester before a new one is created.
    client_.Reset();
    Com::CLSID clsid;
    if (Com::Failed(Com::CLSIDFromProgID(Client::kClientObjectProgId, &clsid))) {
      myStatus.Prepend(Ids::NoClientObjectCLSID,
                       Message("ClientTester.NoClientObjectCLSID", {Client::kClientObjectProgId}),
                       source, "");
      return false;
    }
    const Com::HRESULT created = Com::CoCreateInstance(
        clsid, nullptr, Com::CLSCTX_ALL, Client::IID_IQvxClientObject, client_.PutVoid());
    if (Com::Failed(created) || !client_) {
      myStatus.Prepend(Ids::CreateClientObject,
                       Message("ClientTester.CreateClientObject", {Hex(created)}), source,
                       Com::CoLastErrorText());
      return false;
    }
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    const Com::HRESULT init = client_->Init("", &ok);
    if (Com::Failed(init)) {
      myStatus.Prepend(Ids::InitClientObjectCom,
                       Message("ClientTester.InitClientObjectCom", {Hex(init)}), source, "");
      return false;
    }
    // Init can fail in two ways: the call itself fails, handled above, or it succeeds and reports
    // false, in which case the client's own status text explains the cause.
    if (ok != Com::VARIANT_TRUE) {
      Com::BSTR text;
      (void)client_->get_Status(&text);
      myStatus.Prepend(Ids::InitClientObjectError,
                       ResMan::GetString("ClientTester.InitClientObject"), source, text);
      return false;
    }
    return true;
  });
}

bool ClientTester::Execute(const std::string& commandXml) {
  const std::string source = std::string(kTypeName) + ".ExecuteCommand";
  myStatus.Clear(source);
  // Events, requesters and threads are declared outside the guarded body so that the failure
  // handler can still reach them. The workers use the events and requesters through raw pointers,
  // so they must be joined first.
  std::vector<std::unique_ptr<ManualResetEvent>> doneEvents;
  std::vector<std::unique_ptr<SignalledAoiRequester>> requesters;
  std::vector<std::thread> pool;
  ManualResetEvent startEvent;
  std::atomic<bool> stop{false};
  // The workers are always released and joined, also after a failure.
  const auto finishWorkers = [&] {
    // The stop flag is set before the start event, so workers still waiting for the start leave
    // without making a request. Clearing the pool makes a second call harmless.
    stop = true;
    startEvent.Set();
    for (auto& t : pool) {
      if (t.joinable()) t.join();
    }
    pool.clear();
  };
  const auto record = [&] {
    finishWorkers();
    myStatus.Prepend(Ids::FatalError, Message("ClientTester.FatalError", {source}), source, "");
    Report(std::string("SummaryClientTester|ClientTester.ExecuteCommand failed") + kFailedLine,
           false);
    if (output_.is_open()) output_.close();
  };
  return QUARLO::Veldra::GeneralUtilityLib::CatchAll(false, record, [&] {
    QUARLO::Veldra::Global::NameValueMap arguments;
    pugi::xml_document document;
    pugi::xml_node node;
    if (document.load_string(commandXml.c_str())) {
      node = document.select_node("//Command/Arguments").node();
    }
    if (!node || arguments.LoadXml(XmlUtility::OuterXml(node), "") != 1) {
      myStatus.Prepend(Ids::NoArguments, ResMan::GetString("ClientTester.NoArguments"), source, "");
      return false;
    }
    const std::string description = arguments.GetValue("Description", "No Description");
    const int32_t connections = StringUtility::ToLong(arguments.GetValue("Connections", "1"), 1);
    const int32_t seconds = StringUtility::ToLong(arguments.GetValue("ExecutionTime", "60"), 60);
    const std::string outputFile = Trim(arguments.GetValue("OutputFile"));
    const std::string serviceName = arguments.GetValue("ImageService", "TestImageService");
    const std::string aoiFile = Trim(arguments.GetValue("AoiFile"));
    if (connections < 1 || seconds < 0) {
      myStatus.Prepend(Ids::NoArguments, ResMan::GetString("ClientTester.NoArguments"), source,
                       "Connections must be 1 or more and ExecutionTime 0 or more.");
      return false;
    }
    // Widened before multiplying: 3,000,000 seconds are 3,000,000,000 ms, more than 32 bits with a
    // sign can hold.
    const int64_t durationMs = static_cast<int64_t>(seconds) * 1000;
    if (!outputFile.empty()) {
      // Opened for appending, so results of several runs collect in one file. If it cannot be
      // opened, the test still runs and reports without it.
      output_.open(outputFile, std::ios::app);
      if (!output_.is_open()) std::cout << "\nerror creating output file " << outputFile;
    }
    if (aoiFile.empty()) {
      QUARLO::Veldra::Global::GetGlobalReporter()->ReportText(
          "", ResMan::GetString("ClientTester.NoAoiUsingEnvelope").c_str());
    }
    if (!InitializeClientObject()) {
      myStatus.Prepend(Ids::InitClientObject, ResMan::GetString("ClientTester.InitClientObject"),
                       source, "");
      Report(std::string("SummaryClientTester|InitializeClientObject failed") + kFailedLine, false);
      output_.close();
      return false;
    }
    Report(Message("ClientTester.WaitForInit", {static_cast<int64_t>(connections)}), false);
    for (int32_t i = 1; i <= connections; ++i) {
      doneEvents.push_back(std::make_unique<ManualResetEvent>());
      Client::IQvxImageService* opened = nullptr;
      (void)client_->OpenImageService(serviceName, "", &opened);
      // The returned pointer decides, not the result of the call.
      if (opened == nullptr) {
        Com::BSTR text;
        (void)client_->get_Status(&text);
        myStatus.Append(Ids::ClientObjectOpenImageService, text, source, "");
        myStatus.Prepend(Ids::OpenImageService,
                         Message("ClientTester.OpenImageService", {serviceName}), source, "");
        Report("SummaryClientTester|Could not open the image service " + serviceName + kFailedLine,
               true);
        output_.close();
        // Workers of earlier connections are already waiting for the start. They must be released
        // and joined before returning, because destroying a thread that is still joinable ends the
        // program.
        finishWorkers();
        return false;
      }
      // The smart pointer takes over the reference that came with the open call and keeps the
      // service alive for its requester.
      services_.push_back(Com::ComPtr<Client::IQvxImageService>::Attach(opened));
      auto requester = std::make_unique<SignalledAoiRequester>();
      if (!requester->Init(aoiFile, opened, &startEvent, doneEvents.back().get(), &stop,
                           &myStatus)) {
        Report(std::string("SummaryClientTester|aoiRequester->Init failed") + kFailedLine, false);
        output_.close();
        finishWorkers();
        return false;
      }
      requester->SetName(Trim(FormatText("Connection {0}", {static_cast<int64_t>(i)})));
      // This pointer stays valid while the vector grows, since only the owning pointers move and
      // not the requesters themselves.
      SignalledAoiRequester* worker = requester.get();
      requesters.push_back(std::move(requester));
      pool.emplace_back([worker] { (void)worker->Start(); });
    }
    Report(Message("ClientTester.WaitForRun", {static_cast<int64_t>(seconds)}), false);
    startEvent.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    stop = true;
    for (auto& done : doneEvents) done->Wait();
    finishWorkers();

    double throughput = 0;
    int64_t successes = 0;
    int64_t failures = 0;
    for (const auto& r : requesters) {
      StdDev deviation;
      double shortest = 0;
      double longest = 0;
      for (size_t k = 0; k < r->Times().size(); ++k) {
        const double t = r->Times()[k];
        deviation.add(t);
        // The first time sets both limits; otherwise the shortest would remain at its initial 0.
        if (k == 0 || t < shortest) shortest = t;
        if (k == 0 || t > longest) longest = t;
      }
      const double mean = r->Successes() > 0 ? r->TotalTime() / r->Successes() : 0.0;
      const std::string line =
          FormatText("SummaryClientTester|{0}|{1}|{2}", {description, r->Name(), r->Successes()}) +
          FormatText("|{0}|{1:F3}", {r->Failures(), r->TotalTime()}) +
          FormatText("|{0:F3}|{1:F3}", {mean, deviation.st_dev()}) +
          FormatText("|{0:F3}|{1:F3}", {shortest, longest});
      Report(line, true);
      if (std::fabs(r->TotalTime()) > std::numeric_limits<double>::epsilon()) {
        // Rates are added per connection over the time spent in successful requests, not over the
        // length of the test: two connections with 10 successes in 5 seconds each give 2 + 2 = 4
        // requests per second. The check above avoids dividing by 0 when nothing succeeded.
        throughput += r->Successes() / r->TotalTime();
      }
      successes += r->Successes();
      failures += r->Failures();
    }
    // Errors in percent of the successful requests; with none successful, all that ran failed.
    const double errors = successes > 0 ? failures * 100.0 / successes : failures > 0 ? 100.0 : 0.0;
    Report(Message("ClientTester.ThroughputReport", {description, throughput, errors}), true);
    output_.close();
    return true;
  });
}

}  // namespace Editora

/*
 * Tests ClientListener against a real workspace over a small GeoTIFF, with forwarding probes
 * placed between the two. A request goes from the listener to ProbeWorkspace, which hands out
 * ProbeContext wrappers, and from there to the real objects; on the way calls are counted, lock
 * faults injected and callers of GetServiceInfo held at a Gate that the contexts of one workspace
 * share. The fixture wires this up in SetUp, and the tests then open sessions and judge the
 * listener by its results, the Status, the probes' counters and the lines caught by the reporter
 * sink. Threaded tests arm the gate before they start their threads, because they set it without
 * taking its mutex.
 */
#include "provider/client_listener.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "outside/ambrel/reporter.h"
#include "provider/client_session_lock.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/reporting/collected_lines.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace fs = std::filesystem;
using GeneralUtilityLib::StatusItem;
using ServiceCore::WorkspaceStatistics;

// The prefixes under which the listener's report lines arrive. The tests pick lines out of the
// sink by them, so the texts must match the reported source exactly, including the colon and the
// space at the end.
constexpr char kOpenSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ClientListener::OpenServiceSession: ";
constexpr char kCloseSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ClientListener::CloseSession: ";
constexpr char kContextSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ClientListener::GetImageServiceContext: ";

// Keeps this program's pipes (the listener connects its sink) away from any running reporter.
[[maybe_unused]] const std::string& kRuntimeFolder = TestSupport::UsePrivateRuntimeFolder();

// A Byte GeoTIFF of columns x rows with 10-unit pixels, upper-left corner (1000, 2000).
void WriteGeoTiff(const std::string& path, int columns, int rows) {
  // A failed ASSERT here leaves only this helper, not the test that called it.
  ASSERT_TRUE(TestSupport::WriteGeoTiff(path, {.columns = columns,
                                               .rows = rows,
                                               .originX = 1000.0,
                                               .originY = 2000.0,
                                               .value = [columns](int, int x, int y) {
                                                 // The value grows by 7 from pixel to pixel, modulo
                                                 // 256. As 7 and 256 share no factor, the 192 pixels
                                                 // of a 16 x 12 raster all differ, so bytes copied
                                                 // from a wrong position are noticed.
                                                 return static_cast<unsigned char>(
                                                     (y * columns + x) * 7 + 3);
                                               }}));
}

// Where the requests of the probe's contexts meet: records who is inside and, while armed, holds
// callers of GetServiceInfo until it is opened or until `waitForInside` callers are inside.
struct Gate {
  // Guards the fields below. A test may read them without it only when no request thread is
  // running, before the start or after the join.
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool open = false;
  int waitForInside = 0;
  // Stays true once set, so a caller that wakes after another has already left still sees that the
  // meeting took place.
  bool met = false;  // waitForInside callers were inside at once
  int inside = 0;
  int maxInside = 0;
  // Counts arrivals and never goes down, unlike inside; WaitEntered can therefore not miss a
  // caller that has already left.
  int entered = 0;
  std::vector<std::string> events;

  // Called from within a request, thus while the listener is meant to hold the session's lock.
  // Waiting here stretches the request, which makes an overlap, or its absence, visible to the
  // test.
  void Pass(const std::string& who) {
    std::unique_lock<std::mutex> lock(mutex);
    // An unarmed gate records nothing, so requests made while a test prepares its sessions do not
    // disturb the counts.
    if (!armed) return;
    ++inside;
    ++entered;
    maxInside = std::max(maxInside, inside);
    if (waitForInside > 0 && inside >= waitForInside) met = true;
    events.push_back("enter " + who);
    changed.notify_all();
    // The wait gives up the mutex, so other callers can enter meanwhile. The limit of 20 seconds
    // lets a test whose condition never comes true fail instead of hanging. Once open or met is
    // true, later callers pass without waiting but are still recorded.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return open || met; });
    events.push_back("leave " + who);
    --inside;
    changed.notify_all();
  }
  // Returns false when fewer than count callers have arrived within 20 seconds.
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// A context that forwards to the workspace's own and counts what the listener asks of it.
class ProbeContext : public ServiceCore::IImageServiceContext {
 public:
  // Keeps a plain pointer and a reference: the inner context is not deleted here, and the gate
  // must outlive the probe.
  ProbeContext(IImageServiceContext* inner, Gate& gate) : inner_(inner), gate_(gate) {}
  int Init() override { return inner_->Init(); }
  void SetSessionInfo(const std::string& xml) override { inner_->SetSessionInfo(xml); }
  std::string GetServiceInfo() override {
    // Counted before the gate, so a caller that is being held there already shows in calls.
    ++calls;
    gate_.Pass(inner_->GetSessionId());
    return inner_->GetServiceInfo();
  }
  std::string GetServiceMetadata(int32_t level) override {
    ++calls;
    return inner_->GetServiceMetadata(level);
  }
  std::string GetImageMetadata(int32_t level, const std::string& name) override {
    ++calls;
    lastMetadataLevel = level;
    // The level is recorded before this early return, so a test can force an empty answer and
    // still see which code was asked for.
    if (emptyMetadata) return std::string();
    return inner_->GetImageMetadata(level, name);
  }
  int SetAoi(double a, double b, double c, double d, uint32_t cols, uint32_t rows) override {
    ++calls;
    return inner_->SetAoi(a, b, c, d, cols, rows);
  }
  int ExtractAoi() override {
    ++calls;
    return inner_->ExtractAoi();
  }
  int ApplyProperties(const std::string& xml) override {
    ++calls;
    return inner_->ApplyProperties(xml);
  }
  // Not counted, like the other plain forwards: calls covers the methods that increment it, and a
  // test that compares it before and after a request sees nothing of the rest.
  const Global::NameValueMap& GetProperties() override { return inner_->GetProperties(); }
  std::string GetDefinition(int32_t kind) override {
    ++calls;
    lastDefinitionKind = kind;
    return inner_->GetDefinition(kind);
  }
  const void* GetImageBlock(int32_t position, int32_t& length) override {
    ++calls;
    return inner_->GetImageBlock(position, length);
  }
  // Counted like GetImageBlock, so a block request shows in calls whichever of the two ways the
  // listener uses to fetch the bytes.
  bool LendImageSpans(int32_t position, int32_t& length,
                      std::vector<std::span<const uint8_t>>* spans,
                      std::shared_ptr<const void>* holder) override {
    ++calls;
    return inner_->LendImageSpans(position, length, spans, holder);
  }
  std::string GetStreamingProperties() override { return inner_->GetStreamingProperties(); }
  int DoneWithImage(int32_t flag) override { return inner_->DoneWithImage(flag); }
  std::string GetSessionId() override { return inner_->GetSessionId(); }
  double GetSessionDuration() override { return inner_->GetSessionDuration(); }
  int SetErrorHandler(Global::IReporter* r) override { return inner_->SetErrorHandler(r); }
  int SetStatusReporter(Global::IReporter* r) override { return inner_->SetStatusReporter(r); }
  std::string ToString() const override { return inner_->ToString(); }
  int SetProperty(const std::string& n, const std::string& v) override {
    return inner_->SetProperty(n, v);
  }
  std::string GetProperty(const std::string& n) const override { return inner_->GetProperty(n); }
  const Status& GetStatus() const override { return inner_->GetStatus(); }

  // Atomic because requests of several threads may reach one probe while the test's own thread
  // reads the values.
  std::atomic<int> calls{0};
  // Starts at -1, which is none of the codes that the level test expects, so a request that never
  // arrived cannot pass for level 0.
  std::atomic<int32_t> lastMetadataLevel{-1};
  std::atomic<int32_t> lastDefinitionKind{-1};
  bool emptyMetadata = false;

 private:
  IImageServiceContext* inner_;
  Gate& gate_;
};

// The two ways in which LockSession can fail: it answers 0, or it throws. The listener has to
// treat both as a session that is not held.
enum class LockFault { kNone, kReturnsZero, kThrows };

// A workspace that forwards to a real one and lets a test count and disturb the listener's calls.
class ProbeWorkspace : public ServiceCore::IImageServiceWorkspace {
 public:
  explicit ProbeWorkspace(IImageServiceWorkspace* inner) : inner_(inner) {}
  // The probe owns the real workspace. The wrappers in probes_ go after it, which is harmless
  // because destroying them does not touch their inner contexts.
  ~ProbeWorkspace() override { delete inner_; }

  int Init(const std::string& text, Status* status) override { return inner_->Init(text, status); }
  int LoadService(const std::string& source, Status& status, const std::string& name) override {
    return inner_->LoadService(source, status, name);
  }
  ServiceCore::LoadedImageService* GetService(const std::string& name, Status& status) override {
    return inner_->GetService(name, status);
  }
  ServiceCore::LoadedImageService* GetServiceBySource(const std::string& source) override {
    return inner_->GetServiceBySource(source);
  }
  int UnloadService(const std::string& name, Status& status) override {
    return inner_->UnloadService(name, status);
  }
  IImageServiceContext* OpenSession(const std::string& name, Status& status) override {
    // Counted before forwarding, so an attempt that the real workspace refuses counts too; an
    // unchanged count proves that the listener never asked.
    ++openCalls;
    return Wrap(inner_->OpenSession(name, status));
  }
  int CloseSession(const std::string& id, Status& status) override {
    return inner_->CloseSession(id, status);
  }
  IImageServiceContext* GetContext(const std::string& id, Status& status) override {
    return Wrap(inner_->GetContext(id, status));
  }
  std::vector<ServiceCore::LoadedImageService*> GetLoadedServices() override {
    return inner_->GetLoadedServices();
  }
  uint32_t GetConnectionCount() override { return inner_->GetConnectionCount(); }
  double GetLoadFigure() override {
    // A negative figure means that no test has set one, and the real workspace answers.
    return loadFigure >= 0.0 ? loadFigure.load() : inner_->GetLoadFigure();
  }
  int ManageConnections(double timeout, Status& status) override {
    return inner_->ManageConnections(timeout, status);
  }
  int Manage() override { return inner_->Manage(); }
  int LockSession(const std::string& id, const std::string& owner, int32_t timeout) override {
    // lockCalls rises before the real lock is asked for and lockReturns after it answered. The
    // difference is therefore the number of callers still waiting, as long as no fault is
    // injected, since a fault leaves before the second count.
    ++lockCalls;
    if (lockFault == LockFault::kReturnsZero) return 0;
    if (lockFault == LockFault::kThrows) throw std::runtime_error("lock failed");
    const int held = inner_->LockSession(id, owner, timeout);
    ++lockReturns;
    return held;
  }
  int UnlockSession(const std::string& id, const std::string& owner) override {
    return inner_->UnlockSession(id, owner);
  }
  std::string GetServicesInfo() override { return inner_->GetServicesInfo(); }
  int GetStatistics(WorkspaceStatistics& statistics) override {
    return inner_->GetStatistics(statistics);
  }
  int SetErrorHandler(Global::IReporter* r) override { return inner_->SetErrorHandler(r); }
  int SetStatusReporter(Global::IReporter* r) override { return inner_->SetStatusReporter(r); }
  std::string ToString() const override { return inner_->ToString(); }
  int SetProperty(const std::string& n, const std::string& v) override {
    return inner_->SetProperty(n, v);
  }
  std::string GetProperty(const std::string& n) const override { return inner_->GetProperty(n); }
  const Status& GetStatus() const override { return inner_->GetStatus(); }

  // The probe of a session's context (made on first sight).
  ProbeContext* Probe(const std::string& id) {
    Status scratch;
    // The cast is valid because GetContext returns nothing but what Wrap made, or null for an id
    // the workspace does not know. The lookup does not raise the counters, so a test can call it
    // between two readings.
    return static_cast<ProbeContext*>(GetContext(id, scratch));
  }
  IImageServiceWorkspace* Inner() { return inner_; }

  // Declared before probes_ and so destroyed after it, because each probe holds a reference to
  // this gate.
  Gate gate;
  std::atomic<int> openCalls{0};
  std::atomic<int> lockCalls{0};
  std::atomic<int> lockReturns{0};
  std::atomic<LockFault> lockFault{LockFault::kNone};
  std::atomic<double> loadFigure{-1.0};

 private:
  IImageServiceContext* Wrap(IImageServiceContext* context) {
    // A failed open or lookup must stay a null pointer; wrapped in a probe it would look like a
    // session to the listener.
    if (context == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // One probe for each inner context: repeated lookups of a session get the same object, so its
    // counters add up over requests. The mutex is needed because requests of different sessions
    // look up their contexts at the same time.
    auto& probe = probes_[context];
    if (!probe) probe = std::make_unique<ProbeContext>(context, gate);
    return probe.get();
  }

  IImageServiceWorkspace* inner_;
  std::mutex mutex_;
  // Entries are not removed when a session closes; a probe lives as long as the workspace probe
  // does.
  std::map<IImageServiceContext*, std::unique_ptr<ProbeContext>> probes_;
};

// A real workspace (over a small GeoTIFF in a private folder) behind a probe, and a listener.
class ClientListenerTest : public ::testing::Test {
 protected:
  // The order matters: the raster must exist before it is loaded, and the workspace must have its
  // service before the listener is given it. A test starts with power rating 1.0 and, as "0" sets
  // no limit, any number of connections.
  void SetUp() override {
    raster_ = dir_.path() + "/scene.tif";
    WriteGeoTiff(raster_, 16, 12);
    workspace_ = std::make_unique<ProbeWorkspace>(ServiceCore::IImageServiceWorkspace::Create());
    Status status;
    ASSERT_EQ(workspace_->Init("<Settings><AllowedSourceRoots>" + dir_.path() +
                                   "</AllowedSourceRoots></Settings>",
                               &status),
              1)
        << status.ToTextString();
    ASSERT_EQ(workspace_->LoadService(raster_, status, "scene"), 1) << status.ToTextString();
    listener_.SetWorkspace(workspace_.get());
    ASSERT_TRUE(listener_.Init(""));
    Configure("1.0", "0");
  }

  // Both values are texts, as in a real configuration, so tests can also pass what is not a
  // number.
  void Configure(const std::string& powerRating, const std::string& maxConnections) {
    PropertyLookUp configuration;
    configuration["PowerRating"] = powerRating;
    configuration["MaxNumConnections"] = maxConnections;
    listener_.Configure(configuration);
  }

  // Uses EXPECT because ASSERT cannot stand in a function that returns a value; after a failure
  // the test goes on with an empty id.
  std::string Open(const std::string& info = std::string()) {
    Status status;
    std::string id = listener_.OpenServiceSession(info, "scene", status);
    EXPECT_FALSE(id.empty()) << status.ToTextString();
    return id;
  }

  // A session id as the RPC layer hands it over: a writable text of 100 bytes.
  struct IdText {
    // strncpy writes no terminator when the id fills the space, hence the explicit one. An id of
    // more than 99 characters would be cut.
    explicit IdText(const std::string& id) {
      std::strncpy(text, id.c_str(), sizeof(text) - 1);
      text[sizeof(text) - 1] = '\0';
    }
    // The listener writes into this buffer: it empties the text when the session does not exist.
    // Tests therefore make a fresh IdText wherever an earlier request may have changed it.
    char text[100] = {};
  };

  // Members are destroyed in reverse order: the listener goes before the sink and the workspace it
  // uses, and the folder is removed last, when nothing reads the raster any more.
  TestSupport::TempFolder dir_{"listener"};
  std::string raster_;
  std::unique_ptr<ProbeWorkspace> workspace_;
  TestSupport::GlobalReporterLines sink_;
  ClientListener listener_;
};

TEST_F(ClientListenerTest, RequestsOfOneSessionAreSerialisedByTheSessionLock) {
  const std::string id = Open();
  workspace_->gate.armed = true;
  std::thread first([&] {
    IdText text(id);
    Status status;
    EXPECT_FALSE(listener_.GetImageServiceInfo(text.text, status).empty());
  });
  ASSERT_TRUE(workspace_->gate.WaitEntered(1));
  // Read while the first request is held inside, when no lock call is pending. A higher count
  // afterwards can only come from the second request, and the same number serves as the expected
  // lockReturns.
  const int locksBefore = workspace_->lockCalls.load();
  std::thread second([&] {
    IdText text(id);
    Status status;
    EXPECT_FALSE(listener_.GetImageServiceInfo(text.text, status).empty());
  });
  // The second request has asked for the session; it must not get in while the first is inside.
  while (workspace_->lockCalls.load() == locksBefore) std::this_thread::yield();
  // lockCalls rises just before the real lock is tried. The pause gives the second request time to
  // slip through if the lock did not keep it out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> lock(workspace_->gate.mutex);
    EXPECT_EQ(workspace_->gate.entered, 1);
  }
  // The second request is still waiting inside the real LockSession.
  EXPECT_EQ(workspace_->lockReturns.load(), locksBefore);
  workspace_->gate.Open();
  first.join();
  second.join();
  EXPECT_EQ(workspace_->gate.maxInside, 1);
  // Two requests leave two events each. The order enter, leave, enter shows that the second came
  // in only after the first had gone.
  ASSERT_EQ(workspace_->gate.events.size(), 4u);
  EXPECT_EQ(workspace_->gate.events[0].rfind("enter", 0), 0u);
  EXPECT_EQ(workspace_->gate.events[1].rfind("leave", 0), 0u);
  EXPECT_EQ(workspace_->gate.events[2].rfind("enter", 0), 0u);
}

TEST_F(ClientListenerTest, RequestsOfTwoSessionsRunInParallel) {
  const std::string a = Open();
  const std::string b = Open();
  workspace_->gate.armed = true;
  // If the listener ran the two requests one after the other, the first would wait its 20 seconds
  // alone and leave, and maxInside would stay 1.
  workspace_->gate.waitForInside = 2;  // each caller waits until both are inside at once
  auto request = [&](const std::string& id) {
    IdText text(id);
    Status status;
    EXPECT_FALSE(listener_.GetImageServiceInfo(text.text, status).empty());
  };
  std::thread first(request, a);
  std::thread second(request, b);
  first.join();
  second.join();
  EXPECT_EQ(workspace_->gate.maxInside, 2);
}

TEST_F(ClientListenerTest, ConnectionLimitRefusesWithoutAskingTheWorkspace) {
  // The limit is 2, and the two opens below use it up.
  Configure("1.0", "2");
  const std::string a = Open();
  Open();
  ASSERT_EQ(workspace_->openCalls.load(), 2);

  Status status;
  // Sets the source that the item added by the refusal is expected to carry.
  status.Clear("Caller");
  EXPECT_EQ(listener_.OpenServiceSession("", "scene", status), "");
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(status.items[0].id, 0xBB01u);
  EXPECT_EQ(status.items[0].message,
            "The ServiceProvider has reached the maximum number of connections. Please try later.");
  EXPECT_EQ(status.items[0].source, "Caller");
  EXPECT_EQ(status.items[0].details, "");
  EXPECT_EQ(workspace_->openCalls.load(), 2) << "the workspace was asked";
  EXPECT_EQ(workspace_->GetConnectionCount(), 2u);

  // With one held it opens again; without a limit it never refuses.
  IdText text(a);
  // Closing one of two leaves one, so the next open fits under the limit again. With the limit
  // then lifted, two more bring the count to four.
  ASSERT_TRUE(listener_.CloseSession(text.text, status));
  Open();
  Configure("1.0", "0");
  Open();
  Open();
  EXPECT_EQ(workspace_->GetConnectionCount(), 4u);
}

// Eight threads compete for three places. Were checking the limit and opening not one step,
// several threads could see the last free place and all take it.
TEST_F(ClientListenerTest, ConcurrentOpensNeverPassTheLimit) {
  Configure("1.0", "3");
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> opened{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // A starting line: each thread waits until all eight are there, so that the opens overlap as
      // much as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      Status status;
      if (listener_.OpenServiceSession("", "scene", status).empty()) {
        EXPECT_EQ(status.items.at(0).id, 0xBB01u);
        ++refused;
      } else {
        ++opened;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(opened.load(), 3);
  EXPECT_EQ(refused.load(), kThreads - 3);
  // The workspace's own count confirms that no session beyond the three was opened and then merely
  // reported as refused.
  EXPECT_EQ(workspace_->GetConnectionCount(), 3u);
}

TEST_F(ClientListenerTest, RequestFailsWhenTheSessionCannotBeLocked) {
  const std::string id = Open();
  // Fetched while locking still works; calls then tells whether a request reached the context.
  ProbeContext* probe = workspace_->Probe(id);
  for (LockFault fault : {LockFault::kReturnsZero, LockFault::kThrows}) {
    workspace_->lockFault = fault;
    const int callsBefore = probe->calls.load();
    IdText text(id);
    Status status;
    EXPECT_EQ(listener_.GetImageServiceInfo(text.text, status), "");
    ASSERT_EQ(status.items.size(), 1u);
    EXPECT_EQ(status.items[0].id, static_cast<uint32_t>(kSessionNotLocked));
    // The other requests must fail on the same fault. The status is not checked again, as the
    // first request has already left its item there.
    EXPECT_FALSE(listener_.SetAOI(text.text, 1000, 1880, 1160, 2000, 16, 12, status));
    EXPECT_FALSE(listener_.ExtractAOI(text.text, status));
    char buffer[16];
    EXPECT_FALSE(listener_.StreamImageBuffer(text.text, 16, buffer, 0, 16, status));
    EXPECT_EQ(probe->calls.load(), callsBefore) << "the context was used without the lock";
    // A lock failure must not look like an unknown session: the id stays in the caller's buffer,
    // so the client can try again.
    EXPECT_STREQ(text.text, id.c_str()) << "the session still exists";
  }
  // With the fault gone the same session answers, so the failed attempts have neither closed it
  // nor left it blocked.
  workspace_->lockFault = LockFault::kNone;
  IdText text(id);
  Status status;
  EXPECT_NE(listener_.GetImageServiceInfo(text.text, status), "");
}

TEST_F(ClientListenerTest, OpenFailsAndClosesWhenTheSessionCannotBeLocked) {
  // The fault is set before the open, so the workspace still creates the session and the failure
  // comes at the lock that the open itself takes. The count of 0 at the end shows that the
  // listener closed that session again.
  workspace_->lockFault = LockFault::kThrows;
  Status status;
  EXPECT_EQ(listener_.OpenServiceSession("", "scene", status), "");
  ASSERT_FALSE(status.items.empty());
  EXPECT_EQ(status.items.back().id, static_cast<uint32_t>(kSessionNotLocked));
  EXPECT_EQ(workspace_->GetConnectionCount(), 0u);
}

TEST_F(ClientListenerTest, FailedContextInitClosesTheSession) {
  // The service was loaded in SetUp, so the workspace still knows it and is asked for a session;
  // the failure comes only after that, which openCalls being 1 confirms.
  ASSERT_TRUE(fs::remove(raster_));  // the service can no longer be read
  Status status;
  status.Append(1, "earlier", "Caller");
  EXPECT_EQ(listener_.OpenServiceSession("", "scene", status), "");
  // The caller's earlier item is replaced, not added to: one item remains and it is not the old
  // one.
  ASSERT_EQ(status.items.size(), 1u) << "the status is the context's";
  EXPECT_NE(status.items[0].message, "earlier");
  EXPECT_NE(status.items[0].id, 0u);
  EXPECT_EQ(workspace_->openCalls.load(), 1);
  EXPECT_EQ(workspace_->GetConnectionCount(), 0u) << "the failed session stayed open";
  // A session that failed to start must not be reported as started.
  EXPECT_TRUE(sink_.Starting(kOpenSource).empty());
}

TEST_F(ClientListenerTest, TransmitTimeIsKeptPerSession) {
  const std::string a = Open();
  const std::string b = Open();
  // Both sessions extract an image, so that DoneWithImage has one to finish for each, but only A
  // streams a block afterwards.
  for (const std::string& id : {a, b}) {
    IdText text(id);
    Status status;
    ASSERT_TRUE(listener_.SetAOI(text.text, 1000, 1880, 1160, 2000, 16, 12, status));
    ASSERT_TRUE(listener_.ExtractAOI(text.text, status)) << status.ToTextString();
  }
  IdText textA(a);
  IdText textB(b);
  Status status;
  std::vector<char> buffer(64);
  ASSERT_TRUE(listener_.StreamImageBuffer(textA.text, 64, buffer.data(), 0, 64, status));
  const std::string timeA = listener_.GetLastTransmitTime(a);
  EXPECT_FALSE(timeA.empty());
  // Only the form is checked, a text with a decimal point, because the time itself varies from run
  // to run.
  EXPECT_NE(timeA.find('.'), std::string::npos);

  // B never streamed: its transfer time is not A's.
  ASSERT_TRUE(listener_.DoneWithImage(textB.text, status));
  // DoneWithImage hands the session's transfer time to its context as the property "TransmitTime".
  // For B it must be empty, although the listener served A's block just before.
  EXPECT_EQ(workspace_->Probe(b)->GetProperty("TransmitTime"), "");
  ASSERT_TRUE(listener_.DoneWithImage(textA.text, status));
  EXPECT_EQ(workspace_->Probe(a)->GetProperty("TransmitTime"), timeA);

  // Closing forgets the session's time.
  ASSERT_TRUE(listener_.CloseSession(textA.text, status));
  EXPECT_EQ(listener_.GetLastTransmitTime(a), "");
}

TEST_F(ClientListenerTest, SessionStartLineCannotBeForgedByTheClient) {
  // The names carry bars and, as the XML character reference &#10;, a line break. Left as they
  // are, they would add fields to the record or begin a second one.
  const std::string info =
      "<Veldra><Client><SessionInfo><ApplicationName>viewer</ApplicationName>"
      "<MachineName>host|SummarySessionEnd|x|1.0</MachineName>"
      "<UserName>eve&#10;SummaryUsageInfo|a|b|1|2|3</UserName>"
      "</SessionInfo></Client></Veldra>";
  const std::string id = Open(info);
  const std::vector<std::string> lines = sink_.Starting(kOpenSource);
  ASSERT_EQ(lines.size(), 1u);
  // Drops the source prefix, so that the fields are counted from the name of the record.
  const std::string record = lines[0].substr(std::strlen(kOpenSource));
  EXPECT_EQ(record.find('\n'), std::string::npos);
  std::vector<std::string> fields;
  size_t start = 0;
  // Splits at each bar; the text after the last bar is added behind the loop, so an empty last
  // field counts as well.
  for (size_t bar = record.find('|'); bar != std::string::npos; bar = record.find('|', start)) {
    fields.push_back(record.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(record.substr(start));
  // The record name and six fields. A single bar let through from a client's text would make it
  // eight.
  ASSERT_EQ(fields.size(), 7u) << record;
  EXPECT_EQ(fields[0], "SummarySessionStart");
  EXPECT_EQ(fields[1], id);
  EXPECT_EQ(fields[3], "scene");
  // The line break and the five bars have each become one '_'. The user comes before the machine
  // in the record, although the XML names them the other way round.
  EXPECT_EQ(fields[4], "eve_SummaryUsageInfo_a_b_1_2_3");
  EXPECT_EQ(fields[5], "host_SummarySessionEnd_x_1.0");
  EXPECT_EQ(fields[6], "viewer");
}

TEST_F(ClientListenerTest, SessionLinesWithoutSessionInformation) {
  const std::string id = Open();
  std::vector<std::string> lines = sink_.Starting(kOpenSource);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(std::string(kOpenSource) + "SummarySessionStart|" + id + "|", 0), 0u);
  // Without session information the user, machine and application are empty, but their three bars
  // remain, so the line ends in "scene|||".
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "|||");

  IdText text(id);
  Status status;
  ASSERT_TRUE(listener_.CloseSession(text.text, status));
  lines = sink_.Starting(kCloseSource);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(std::string(kCloseSource) + "SummarySessionEnd|" + id + "|", 0), 0u);
  const std::string duration = lines[0].substr(lines[0].rfind('|') + 1);
  ASSERT_NE(duration.find('.'), std::string::npos);
  // Counts the digits behind the point: for "0.001234" that is 8 - 1 - 1 = 6.
  EXPECT_EQ(duration.size() - duration.find('.') - 1, 6u) << duration;

  // A second close finds no context.
  IdText again(id);
  EXPECT_FALSE(listener_.CloseSession(again.text, status));
  EXPECT_STREQ(again.text, "");
}

TEST_F(ClientListenerTest, UnknownSessionFailsEveryRequestAndEmptiesTheId) {
  // The id contains printf conversions. Used as a format instead of as an argument it would print
  // something else or crash; the report line checked at the end must show it unchanged.
  const std::string unknown = "no-such-session-%s%n";
  struct Case {
    const char* name;
    // The requests return either a bool or a text; each lambda turns its own kind of failure,
    // false or empty, into true, so that one loop can check them all.
    std::function<bool(ClientListener&, char*, Status&)> call;  // true when the result is failure
  };
  const std::vector<Case> cases = {
      {"CloseSession",
       [](ClientListener& l, char* id, Status& s) { return !l.CloseSession(id, s); }},
      {"GetImageServiceInfo",
       [](ClientListener& l, char* id, Status& s) { return l.GetImageServiceInfo(id, s).empty(); }},
      {"GetServiceMetadata",
       [](ClientListener& l, char* id, Status& s) { return l.GetServiceMetadata(id, s).empty(); }},
      {"GetClientProperties", [](ClientListener& l, char* id,
                                 Status& s) { return l.GetClientProperties(id, "", s).empty(); }},
      {"SetClientProperties",
       [](ClientListener& l, char* id, Status& s) { return !l.SetClientProperties(id, "", s); }},
      {"GetDefinition",
       [](ClientListener& l, char* id, Status& s) {
         return l.GetDefinition(id, ServiceCore::ClientXADef, s).empty();
       }},
      {"SetAOI",
       [](ClientListener& l, char* id, Status& s) { return !l.SetAOI(id, 0, 0, 1, 1, 1, 1, s); }},
      {"ExtractAOI", [](ClientListener& l, char* id, Status& s) { return !l.ExtractAOI(id, s); }},
      {"GetStreamingProperties", [](ClientListener& l, char* id,
                                    Status& s) { return l.GetStreamingProperties(id, s).empty(); }},
      {"StreamImageBuffer",
       [](ClientListener& l, char* id, Status& s) {
         char buffer[8];
         return !l.StreamImageBuffer(id, 8, buffer, 0, 8, s);
       }},
      {"DoneWithImage",
       [](ClientListener& l, char* id, Status& s) { return !l.DoneWithImage(id, s); }},
      {"GetImageMetadata", [](ClientListener& l, char* id,
                              Status& s) { return l.GetImageMetadata(id, "", s).empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because the request before it has emptied the text.
    IdText text(unknown);
    Status status;
    status.Append(7, "kept", "Caller");
    EXPECT_TRUE(c.call(listener_, text.text, status));
    EXPECT_STREQ(text.text, "");
    ASSERT_EQ(status.items.size(), 1u);
    // The caller's item stays as the only one: an unknown session is told by the result, the
    // emptied id and a report line, not by the status.
    EXPECT_EQ(status.items[0].message, "kept");
  }
  const std::vector<std::string> lines = sink_.Starting(kContextSource);
  // One report line for each request, so no request looked up the context twice and none failed
  // silently.
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines[0], std::string(kContextSource) +
                          "The image service context for Session Id: 'no-such-session-%s%n', "
                          "does not or no longer exists.");
}

TEST_F(ClientListenerTest, RequestsWithoutAWorkspaceFail) {
  // A listener that was given no workspace. Opening says so in the status; a request on a session
  // fails as for an unknown id and empties it.
  ClientListener bare;
  Status status;
  EXPECT_EQ(bare.OpenServiceSession("", "scene", status), "");
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(status.items[0].id, static_cast<uint32_t>(kNoWorkspace));
  IdText text("some-id");
  EXPECT_EQ(bare.GetImageServiceInfo(text.text, status), "");
  EXPECT_STREQ(text.text, "");
}

TEST_F(ClientListenerTest, MetadataLevelsMapToContextCodes) {
  const std::string id = Open();
  ProbeContext* probe = workspace_->Probe(id);
  struct Case {
    const char* level;
    int32_t code;
  };
  // Upper and lower case do not matter, but the whole text has to match: " Basic" with its space
  // and "Fully" are unknown. An unknown or empty level falls back to code 1, the same as
  // "Detailed".
  const Case cases[] = {{"Basic", 0},     {"bAsIc", 0},      {"Detailed", 1}, {"", 1},
                        {"Footprint", 2}, {"MOSAICLINE", 3}, {"full", 4},     {"other", 1},
                        {" Basic", 1},    {"Fully", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    IdText text(id);
    Status status;
    (void)listener_.GetImageMetadata(text.text, c.level, status);
    EXPECT_EQ(probe->lastMetadataLevel.load(), c.code);
  }
  // An empty answer from the context must come out empty, with nothing wrapped around it.
  probe->emptyMetadata = true;
  IdText text(id);
  Status status;
  EXPECT_EQ(listener_.GetImageMetadata(text.text, "Full", status), "");
}

TEST_F(ClientListenerTest, ImageTransferCopiesTheContextsBytes) {
  const std::string id = Open();
  IdText text(id);
  Status status;
  ProbeContext* probe = workspace_->Probe(id);

  const int callsBefore = probe->calls.load();
  // An empty text counts as nothing to change: the request succeeds, and the unchanged counter
  // shows that ApplyProperties was not called.
  EXPECT_TRUE(listener_.SetClientProperties(text.text, "", status));
  EXPECT_EQ(probe->calls.load(), callsBefore) << "an empty text must not reach the context";
  EXPECT_TRUE(listener_.SetClientProperties(
      text.text,
      "<ImageServiceProperties><ResamplingMethod>Nearest</ResamplingMethod>"
      "</ImageServiceProperties>",
      status));
  // An unknown method makes the request fail and explains it in the status, while the check below
  // finds the accepted "Nearest" still in force.
  EXPECT_FALSE(listener_.SetClientProperties(
      text.text,
      "<ImageServiceProperties><ResamplingMethod>Wavy</ResamplingMethod>"
      "</ImageServiceProperties>",
      status));
  EXPECT_FALSE(status.items.empty());
  const std::string properties = listener_.GetClientProperties(text.text, "", status);
  EXPECT_EQ(properties.rfind("<Veldra><ImageServiceProperties>", 0), 0u) << properties;
  EXPECT_NE(properties.find("Nearest"), std::string::npos);

  status.Clear();
  // The raster is 16 x 10 = 160 units wide and 12 x 10 = 120 high, from (1000, 1880) to (1160,
  // 2000). Asking for 16 x 12 pixels thus gives the whole image, one output pixel for each raster
  // pixel.
  ASSERT_TRUE(listener_.SetAOI(text.text, 1000, 1880, 1160, 2000, 16, 12, status));
  ASSERT_TRUE(listener_.ExtractAOI(text.text, status));
  const std::string streaming = listener_.GetStreamingProperties(text.text, status);
  EXPECT_EQ(streaming.rfind("<Veldra><Client>", 0), 0u);
  // The closing tags together are 18 characters long.
  EXPECT_EQ(streaming.substr(streaming.size() - 18), "</Client></Veldra>");

  // The listener's copy equals the context's bytes, block by block; a short buffer gets only as
  // many bytes as it holds.
  int32_t total = 16 * 12;
  // Reads from the real context, past the listener and the probe, to have the expected bytes.
  // total goes in as the wanted length and comes back as the length delivered.
  const auto* image = static_cast<const unsigned char*>(
      workspace_->Inner()->GetContext(id, status)->GetImageBlock(0, total));
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(total, 16 * 12);
  // The eight extra bytes are guards. They also make room for the last request, which asks for 50
  // bytes at position 150.
  std::vector<unsigned char> copy(static_cast<size_t>(total) + 8, 0xEE);
  // Blocks start at 0, 50, 100 and 150. The last has only 42 bytes left, and the guards behind
  // them must keep 0xEE.
  for (int32_t position = 0; position < total; position += 50) {
    ASSERT_TRUE(
        listener_.StreamImageBuffer(text.text, 50, copy.data() + position, position, 50, status));
  }
  EXPECT_EQ(std::memcmp(copy.data(), image, static_cast<size_t>(total)), 0);
  for (size_t i = static_cast<size_t>(total); i < copy.size(); ++i) EXPECT_EQ(copy[i], 0xEE);
  std::vector<unsigned char> small(12, 0xEE);
  // The buffer is declared as 4 bytes while 100 are asked for; the smaller number decides, so the
  // fifth byte stays untouched.
  ASSERT_TRUE(listener_.StreamImageBuffer(text.text, 4, small.data(), 0, 100, status));
  EXPECT_EQ(std::memcmp(small.data(), image, 4), 0);
  EXPECT_EQ(small[4], 0xEE);
  // Past the end the context has no bytes.
  EXPECT_FALSE(listener_.StreamImageBuffer(text.text, 8, small.data(), total, 8, status));
  EXPECT_TRUE(listener_.DoneWithImage(text.text, status));
  // The first call has finished the image, so the second has none to finish and fails.
  EXPECT_FALSE(listener_.DoneWithImage(text.text, status));
}

// An image served from where its pixels lie in the raster's file: a block asked for after the file
// changed fails with the context's reason, which names the raster, in the caller's status.
TEST_F(ClientListenerTest, ABlockOfARasterChangedUnderItsImageFailsNamingTheRaster) {
  const std::string id = Open();
  IdText text(id);
  Status status;
  ASSERT_TRUE(listener_.SetAOI(text.text, 1000, 1880, 1160, 2000, 16, 12, status));
  ASSERT_TRUE(listener_.ExtractAOI(text.text, status));
  std::vector<unsigned char> block(100, 0xEE);
  // Position 16 is the first pixel of the second row. This block must succeed, so that the later
  // failure can only come from the change to the file.
  ASSERT_TRUE(listener_.StreamImageBuffer(text.text, 100, block.data(), 16, 100, status));
  for (int i = 0; i < 100; ++i) {
    // The pixel at offset 16 + i has the value written by WriteGeoTiff, cut to a byte: for i = 34
    // it is 50 * 7 + 3 = 353, stored as 97.
    EXPECT_EQ(block[i], static_cast<unsigned char>((16 + i) * 7 + 3)) << i;
  }
  // Halves the file while the session still has its image, then asks for the very block that was
  // served before.
  std::filesystem::resize_file(raster_, std::filesystem::file_size(raster_) / 2);
  status.Clear();
  EXPECT_FALSE(listener_.StreamImageBuffer(text.text, 100, block.data(), 16, 100, status));
  EXPECT_NE(status.ToTextString().find("scene.tif"), std::string::npos) << status.ToTextString();
}

TEST_F(ClientListenerTest, ExtractAOIReplacesTheCallersStatusAndDefinitionKindPassesThrough) {
  const std::string id = Open();
  IdText text(id);
  Status status;
  ASSERT_TRUE(listener_.SetAOI(text.text, 1000, 1880, 1160, 2000, 16, 12, status));
  // An item of the caller's own, there to be replaced: after ExtractAOI the status holds exactly
  // the context's items.
  status.Append(5, "old", "Caller");
  EXPECT_TRUE(listener_.ExtractAOI(text.text, status));
  EXPECT_EQ(status.items.size(), workspace_->Probe(id)->GetStatus().items.size());
  for (const StatusItem& item : status.items) EXPECT_NE(item.message, "old");

  // Zero columns are refused, and the reason is put in the status.
  EXPECT_FALSE(listener_.SetAOI(text.text, 1000, 1880, 1160, 2000, 0, 12, status));
  EXPECT_FALSE(status.items.empty());

  (void)listener_.GetDefinition(text.text, static_cast<DefinitionKind>(77), status);
  // 77 was cast to the enum by force. The listener hands the number on unchanged and leaves it to
  // the context to judge the kind.
  EXPECT_EQ(workspace_->Probe(id)->lastDefinitionKind.load(), 77);
  EXPECT_FALSE(listener_.GetDefinition(text.text, ServiceCore::ClientXADef, status).empty());
  EXPECT_FALSE(listener_.GetServiceMetadata(text.text, status).empty());
}

TEST_F(ClientListenerTest, LoadAndConfiguration) {
  ClientListener fresh;
  fresh.SetWorkspace(workspace_.get());
  // Overrides the real figure, so that the expected loads are exact.
  workspace_->loadFigure = 3.0;
  // The load is the figure plus one, divided by the power rating: (3 + 1) / 1 = 4.
  EXPECT_DOUBLE_EQ(fresh.GetLoad(), 4.0) << "before the first configuration it divides by 1";

  struct Case {
    const char* powerRating;
    const char* maxConnections;
    double load;
    uint32_t limit;
  };
  // With the figure at 3, a rating of 2.0 gives 4 / 2 = 2 and 0.5 gives 4 / 0.5 = 8. A rating of
  // zero, an empty text or one that is no number gives load 0, not a division by zero; a limit
  // that cannot be read becomes 0, which means no limit.
  const Case cases[] = {{"2.0", "7", 2.0, 7},
                        {"0", "0", 0.0, 0},
                        {"", "", 0.0, 0},
                        {"abc", "-x", 0.0, 0},
                        {"0.5", "12", 8.0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.powerRating);
    PropertyLookUp configuration;
    configuration["PowerRating"] = c.powerRating;
    configuration["MaxNumConnections"] = c.maxConnections;
    configuration["Other"] = "";
    fresh.Configure(configuration);
    EXPECT_DOUBLE_EQ(fresh.GetLoad(), c.load);
    EXPECT_EQ(fresh.GetMaxNumConnections(), c.limit);
    // The property keeps the text as it was given, even where no number could be read from it.
    EXPECT_EQ(fresh.GetProperty("PowerRating"), c.powerRating);
  }
  // A new configuration replaces the rating as well: the 0.5 of the last case is not kept when
  // PowerRating is absent.
  PropertyLookUp without;
  without["Endpoint"] = "5000";
  fresh.Configure(without);
  EXPECT_DOUBLE_EQ(fresh.GetLoad(), 0.0) << "a configuration without PowerRating gives 0";
  EXPECT_EQ(fresh.GetProperty("Endpoint"), "5000");
  EXPECT_FALSE(fresh.Reserved());
}

TEST(ClientSessionLockTest, NullWorkspaceHoldsNothing) {
  // Without a workspace there is nothing to lock; the object can still be made and destroyed, and
  // Held tells the caller not to go on.
  ServiceCore::ClientSessionLock lock(nullptr, "id", "owner");
  EXPECT_FALSE(lock.Held());
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore

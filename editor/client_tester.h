// A load test for an image service run as a command of a command script: one connection per
// requester thread asks for areas as fast as it can for a fixed time; statistics are reported.
// ClientTester: one command at a time on its caller's thread, reference counted (COM-lite). A
// requester is used by its own worker thread between the start and done events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "editor/command_handler_object.h"
#include "outside/ambrel/command_handler.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/unknown.h"
#include "servicemodel/general_utility.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::IStatus;
using QUARLO::Veldra::GeneralUtility::PropertyStatusSupport;

inline constexpr QUARLO::Veldra::Platform::Com::CLSID CLSID_ClientTester =
    QUARLO::Veldra::Platform::Com::GuidLiteral("{5D1B7C3E-9A42-4F6B-8E07-2C94A6D1B358}");

// Population standard deviation of a list of values.
class StdDev {
 public:
  void add(double value) {
    values_.push_back(value);
    sum_ += value;
  }
  // 0 for no values.
  [[nodiscard]] double st_dev() const;
  [[nodiscard]] double mean() const { return values_.empty() ? 0.0 : sum_ / values_.size(); }

 private:
  std::vector<double> values_;
  double sum_ = 0;
};

// One area of an area file line.
struct AoiRequest {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int32_t columns = 800;
  int32_t rows = 600;
};
// Fields split at runs of ",", ";" and "|": four numbers (blanks ignored, unreadable 0), then
// optional columns and rows; nullopt for fewer than four fields.
[[nodiscard]] std::optional<AoiRequest> ParseAoiLine(const std::string& line);

// A manual-reset event of this process.
class ManualResetEvent {
 public:
  void Set();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

class SignalledAoiRequester {
 public:
  SignalledAoiRequester() = default;
  SignalledAoiRequester(const SignalledAoiRequester&) = delete;
  SignalledAoiRequester& operator=(const SignalledAoiRequester&) = delete;

  // Keeps the references; opens the area file, else reads the service's client envelope (false
  // with an item in the status when neither is possible).
  bool Init(const std::string& aoiFile, QUARLO::Veldra::ClientLib::IQvxImageService* service,
            ManualResetEvent* startEvent, ManualResetEvent* doneEvent,
            const std::atomic<bool>* stopFlag, IStatus* status);
  // The worker: waits for the start, requests until the stop flag is set, signals done.
  bool Start();

  [[nodiscard]] const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  [[nodiscard]] int64_t Successes() const { return successes_; }
  [[nodiscard]] int64_t Failures() const { return failures_; }
  [[nodiscard]] double TotalTime() const { return totalTime_; }
  [[nodiscard]] const std::vector<double>& Times() const { return times_; }
  [[nodiscard]] bool UsesEnvelope() const { return envelopeMode_; }

 private:
  bool NextRequest(AoiRequest* request);
  bool MakeAoiRequest(const AoiRequest& request);

  std::string name_;
  QUARLO::Veldra::ClientLib::IQvxImageService* service_ = nullptr;
  ManualResetEvent* start_ = nullptr;
  ManualResetEvent* done_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  int64_t successes_ = 0;
  int64_t failures_ = 0;
  double totalTime_ = 0;
  std::vector<double> times_;
  std::ifstream file_;
  bool envelopeMode_ = false;
  double xMin_ = 0, yMin_ = 0, xMax_ = 0, yMax_ = 0;
  std::vector<uint8_t> buffer_;
};

class ClientTester final
    : public CommandHandlerObject<ClientTester, QUARLO::Veldra::Global::ICommandHandler> {
 public:
  static constexpr char kTypeName[] = "Editora.ClientTester";
  static constexpr char kProgId[] = "Editora.ClientTester";
  static constexpr char kReportSource[] = "ServiceEditorCore.ClientTester";

  [[nodiscard]] static ClientTester* Create();
  ClientTester(const ClientTester&) = delete;
  ClientTester& operator=(const ClientTester&) = delete;

  // ICommandHandler (IUnknown, ExecuteCommand and get_Status are the base's)
  QUARLO::Veldra::Platform::Com::HRESULT put_CommandEnvironment(
      QUARLO::Veldra::Platform::Com::IUnknown* environment) override;

  // Runs one test; true when it ran to its report.
  bool Execute(const std::string& commandXml);
  [[nodiscard]] static int LiveCount();

 private:
  static constexpr Entry kInterfaces[] = {
      Gives<QUARLO::Veldra::Global::ICommandHandler>(QUARLO::Veldra::Platform::Com::IID_IUnknown),
      Gives<QUARLO::Veldra::Global::ICommandHandler>(QUARLO::Veldra::Global::IID_ICommandHandler),
  };

  ClientTester();
  ~ClientTester() override;
  bool InitializeClientObject();
  void Report(const std::string& line, bool toFile);

  QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::ClientLib::IQvxClientObject> client_;
  std::vector<QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::ClientLib::IQvxImageService>>
      services_;
  std::ofstream output_;
  QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::Platform::Com::IUnknown> environment_;
};

}  // namespace Editora

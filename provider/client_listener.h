// The provider's front for client sessions: opens and closes sessions in the image service
// workspace and answers every session request through the session's context.
// Thread-safe: requests run on many threads at once; those of one session are serialised by the
// workspace's session lock. The workspace is not owned and must outlive the listener's use of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "outside/ambrel/object.h"
#include "outside/corvel/image_service_context.h"
#include "outside/corvel/image_service_workspace.h"
#include "platform/sync/checked_mutex.h"
#include "provider/pipe_handler.h"
#include "utility/property_lookup.h"
#include "utility/status.h"

namespace QUARLO::Veldra::ServiceProviderCore {

using GeneralUtilityLib::PropertyLookUp;
using GeneralUtilityLib::Status;
using ServiceCore::DefinitionKind;
using ServiceCore::IImageServiceContext;
using ServiceCore::IImageServiceWorkspace;

// Status ids of the listener.
inline constexpr int32_t kMaxConnectionsReached = 0xBB01;
inline constexpr int32_t kSessionNotLocked = 0x3B10;  // the session lock could not be taken
inline constexpr int32_t kNoWorkspace = 0x3B11;       // a session asked for before start-up ended

// Every request operation but OpenServiceSession takes the caller's session id text (a
// NUL-terminated in/out string that is emptied when the session is gone) and a Status last.
class ClientListener : public Global::Object {
 public:
  ClientListener();
  ~ClientListener() override;
  ClientListener(const ClientListener&) = delete;
  ClientListener& operator=(const ClientListener&) = delete;

  // Connects the listener's own pipe sink and makes the global reporter the listener's reporter.
  // Always true.
  virtual bool Init(const std::string& unused);
  // Does nothing; false.
  virtual bool Reserved();

  // A new session on the service; empty (reasons in status) when refused or not set up.
  [[nodiscard]] virtual std::string OpenServiceSession(const std::string& sessionInfo,
                                                       const std::string& serviceName,
                                                       Status& status);
  [[nodiscard]] virtual bool CloseSession(char* sessionId, Status& status);
  [[nodiscard]] virtual std::string GetImageServiceInfo(char* sessionId, Status& status);
  [[nodiscard]] virtual std::string GetServiceMetadata(char* sessionId, Status& status);
  // "<Veldra><ImageServiceProperties>...</ImageServiceProperties></Veldra>".
  [[nodiscard]] virtual std::string GetClientProperties(char* sessionId, const std::string& unused,
                                                        Status& status);
  // An empty properties text succeeds without touching the session.
  [[nodiscard]] virtual bool SetClientProperties(char* sessionId, const std::string& properties,
                                                 Status& status);
  [[nodiscard]] virtual std::string GetDefinition(char* sessionId, DefinitionKind kind,
                                                  Status& status);
  [[nodiscard]] virtual bool SetAOI(char* sessionId, double xmin, double ymin, double xmax,
                                    double ymax, uint32_t columns, uint32_t rows, Status& status);
  // On success too, the caller's status becomes a copy of the context's.
  [[nodiscard]] virtual bool ExtractAOI(char* sessionId, Status& status);
  // "<Veldra><Client>...</Client></Veldra>".
  [[nodiscard]] virtual std::string GetStreamingProperties(char* sessionId, Status& status);
  // Copies the image bytes from position on into the buffer, never more than bufferSize bytes.
  [[nodiscard]] virtual bool StreamImageBuffer(char* sessionId, int32_t bufferSize, void* buffer,
                                               int32_t position, int32_t length, Status& status);
  // The same with the bytes handed over once their count is known: deliver(pieces, holder) takes
  // the block's bytes, in order, as the pieces where they lie (never none, never an empty one; at
  // most bufferSize bytes in all) and returns false when it has no room for them. With a holder
  // (the session's context lends its image) the bytes stay valid while the holder is kept, so
  // they may be sent from where they lie after the session moves on; without one they are valid
  // during the call only.
  using BlockSink = std::function<bool(std::span<const std::span<const uint8_t>> pieces,
                                       std::shared_ptr<const void> holder)>;
  [[nodiscard]] bool StreamImageBlock(char* sessionId, int32_t bufferSize, const BlockSink& deliver,
                                      int32_t position, int32_t length, Status& status);
  // Hands the session's last transfer time to its context, then releases the image.
  [[nodiscard]] virtual bool DoneWithImage(char* sessionId, Status& status);
  // Level "Basic" 0, "Detailed" or empty 1, "Footprint" 2, "MosaicLine" 3, "Full" 4, other 1 (any
  // case); a non-empty answer is wrapped in "<Veldra><Client>...</Client></Veldra>".
  [[nodiscard]] virtual std::string GetImageMetadata(char* sessionId, const std::string& level,
                                                     Status& status);
  // Does nothing; false.
  virtual bool Reserved(char* sessionId, const std::string& first, const std::string& second,
                        Status& status);

  virtual void SetWorkspace(IImageServiceWorkspace* workspace);
  // 0.0 when PowerRating is 0; else (workspace load figure + 1) / PowerRating.
  [[nodiscard]] virtual double GetLoad();
  // Copies every pair into the listener's properties and reads PowerRating (default 0.0) and
  // MaxNumConnections (default 0 = no limit).
  virtual void Configure(const PropertyLookUp& configuration);

  // The context of an open session. A missing one is reported and empties the caller's id.
  [[nodiscard]] IImageServiceContext* GetImageServiceContext(char* sessionId);

  // IObject: the property list is guarded, as Configure may run while clients are served.
  int SetProperty(const std::string& name, const std::string& value) override;
  [[nodiscard]] std::string GetProperty(const std::string& name) const override;
  [[nodiscard]] std::string ToString() const override;

  [[nodiscard]] double GetPowerRating() const { return powerRating_.load(); }
  [[nodiscard]] uint32_t GetMaxNumConnections() const { return maxNumConnections_.load(); }
  // The last successful transfer time of the session ("%0.6lf" microseconds); empty when none.
  [[nodiscard]] std::string GetLastTransmitTime(const std::string& sessionId) const;

 private:
  void ForgetSession(const std::string& sessionId) EXCLUDES(transmitMutex_);
  void RecordTransmitTime(const std::string& sessionId, const std::string& text)
      EXCLUDES(transmitMutex_);
  // Runs a request in the listener's catch-all frame: an exception is reported under source as
  // an unknown fatal error in where, and the request fails.
  template <typename Body>
  bool Guarded(const std::string& source, const char* where, Body&& body);

  std::atomic<double> powerRating_{1.0};
  std::atomic<uint32_t> maxNumConnections_{0};
  mutable Platform::CheckedMutex transmitMutex_;
  // Last transfer time of each session.
  std::unordered_map<std::string, std::string> lastTransmitTime_ GUARDED_BY(transmitMutex_);
  PipeHandler pipeHandler_;
  std::atomic<IImageServiceWorkspace*> workspace_{nullptr};
  Platform::CheckedMutex openMutex_;  // makes the connection-limit check and the opening one step
  // Guards the inherited property list (Object's `properties`).
  mutable Platform::CheckedMutex propertiesMutex_;
};

// The one listener of the program, made on first use and kept until the program exits.
[[nodiscard]] ClientListener& GetClientListener();

}  // namespace QUARLO::Veldra::ServiceProviderCore

/*
 * Turns client calls that carry a session id into work on that session's context in the workspace.
 * OpenServiceSession creates a session and returns its id; later calls build a SessionRequest,
 * which locks the session and looks up its context, then use the context and turn its answer into
 * a bool or string plus a Status. Image bytes travel as borrowed pieces from the context to a
 * sink, and the time a block took is kept by session id until DoneWithImage passes it on.
 * SetWorkspace has to come first, since without a workspace no session is opened or found.
 * Separate mutexes guard the properties, the transfer times and the limited opening of sessions.
 */
#include "provider/client_listener.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "provider/client_session_lock.h"
#include "provider/summary_lines.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"
#include "utility/timer.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

using GeneralUtilityLib::StringUtility;
using GeneralUtilityLib::Timer;
using ServiceCore::ClientSessionLock;

constexpr char kSourcePrefix[] = "QUARLO::Veldra::ServiceProviderCore::ClientListener::";
constexpr char kMaxConnectionsMessage[] =
    "The ServiceProvider has reached the maximum number of connections. Please try later.";
constexpr char kNotLockedMessage[] = "Unable to lock the session; the request was not run.";
constexpr char kNoWorkspaceMessage[] =
    "The ServiceProvider is not ready to open sessions. Please try later.";
// Past this many remembered transfer times, those of sessions that are gone are dropped.
constexpr size_t kTransmitTimePruneSize = 256;

std::string Source(const char* operation) { return std::string(kSourcePrefix) + operation; }

// Holds a session for one request and finds its context. The request runs only when both are
// there: a missing context fails it quietly (GetImageServiceContext reported it), a session that
// could not be locked fails it with a status item.
class SessionRequest {
 public:
  SessionRequest(ClientListener& listener, IImageServiceWorkspace* workspace, char* sessionId,
                 const std::string& owner, Status& status) {
    // The lock is requested before the context is looked up, so a context handed out by Context()
    // is one found under the lock. The id is copied here because the lookup below may blank the
    // caller's buffer. A null id locks under an empty string and then fails the lookup without a
    // report.
    lock_.emplace(workspace, sessionId != nullptr ? std::string(sessionId) : std::string(), owner);
    context_ = listener.GetImageServiceContext(sessionId);
    if (context_ != nullptr && !lock_->Held()) {
      status.Append(kSessionNotLocked, kNotLockedMessage, "", "");
      context_ = nullptr;
    }
  }

  [[nodiscard]] IImageServiceContext* Context() const { return context_; }
  // Lets the session go before the request ends.
  void Release() {
    // The context pointer is dropped together with the lock, so Context() cannot return a session
    // this request no longer holds.
    lock_.reset();
    context_ = nullptr;
  }

 private:
  std::optional<ClientSessionLock> lock_;
  IImageServiceContext* context_ = nullptr;
};

int32_t MetadataLevelCode(const std::string& level) {
  struct Level {
    const char* text;
    int32_t code;
  };
  static constexpr Level kLevels[] = {{"Basic", 0},     {"Detailed", 1},   {"", 1},
                                      {"Footprint", 2}, {"MosaicLine", 3}, {"Full", 4}};
  for (const Level& entry : kLevels) {
    if (StringUtility::isEqualString(level, entry.text, true)) return entry.code;
  }
  // A level that matches no entry is not an error: it gets 1, the same code as Detailed.
  return 1;
}

// Keeps the first count bytes of the pieces (and no empty piece).
void CutPieces(size_t count, std::vector<std::span<const uint8_t>>* pieces) {
  size_t kept = 0;
  while (kept < pieces->size() && count > 0) {
    std::span<const uint8_t>& piece = (*pieces)[kept++];
    if (piece.size() > count) piece = piece.first(count);
    count -= piece.size();
  }
  pieces->resize(kept);
}

}  // namespace

ClientListener::ClientListener() = default;
ClientListener::~ClientListener() = default;

// The result of Connect is discarded, so a pipe that does not connect does not make Init fail.
bool ClientListener::Init(const std::string& /*unused*/) {
  (void)pipeHandler_.Connect();
  SetStatusReporter(Global::GetGlobalReporter());
  return true;
}

bool ClientListener::Reserved() { return false; }

bool ClientListener::Reserved(char* /*sessionId*/, const std::string& /*first*/,
                              const std::string& /*second*/, Status& /*status*/) {
  return false;
}

// Stores the bare pointer and takes no ownership: the destructor does not delete it, so the
// workspace must outlive the requests that loaded it.
void ClientListener::SetWorkspace(IImageServiceWorkspace* workspace) { workspace_ = workspace; }

void ClientListener::Configure(const PropertyLookUp& configuration) {
  {
    Platform::CheckedLock lock(propertiesMutex_);
    properties.merge(configuration, false);
  }
  // These two values are kept apart from the properties so that GetLoad and OpenServiceSession can
  // read them without propertiesMutex_. A rating of 0 makes GetLoad return 0, and a maximum of 0
  // means no connection limit.
  powerRating_ = StringUtility::toDouble(configuration.getString("PowerRating"), 0.0);
  maxNumConnections_ = StringUtility::toULong(configuration.getString("MaxNumConnections"), 0);
}

double ClientListener::GetLoad() {
  // The rating is loaded once, so the zero check and the division see the same value even if
  // Configure runs in between.
  const double rating = powerRating_.load();
  if (rating == 0.0) return 0.0;
  IImageServiceWorkspace* workspace = workspace_.load();
  const double figure = workspace != nullptr ? workspace->GetLoadFigure() : 0.0;
  // The added 1 keeps an idle provider's load above zero for a positive rating, so ratings still
  // count when nothing runs: figure 0 with rating 2 gives 0.5, and figure 3 gives 2.0.
  return (figure + 1.0) / rating;
}

int ClientListener::SetProperty(const std::string& name, const std::string& value) {
  Platform::CheckedLock lock(propertiesMutex_);
  return Object::SetProperty(name, value);
}

std::string ClientListener::GetProperty(const std::string& name) const {
  Platform::CheckedLock lock(propertiesMutex_);
  return Object::GetProperty(name);
}

std::string ClientListener::ToString() const {
  Platform::CheckedLock lock(propertiesMutex_);
  return Object::ToString();
}

// Returns a copy made under the mutex, or an empty string when no block has been recorded for the
// session.
std::string ClientListener::GetLastTransmitTime(const std::string& sessionId) const {
  Platform::CheckedLock lock(transmitMutex_);
  auto found = lastTransmitTime_.find(sessionId);
  return found != lastTransmitTime_.end() ? found->second : std::string();
}

void ClientListener::ForgetSession(const std::string& sessionId) {
  Platform::CheckedLock lock(transmitMutex_);
  lastTransmitTime_.erase(sessionId);
}

void ClientListener::RecordTransmitTime(const std::string& sessionId, const std::string& text) {
  Platform::CheckedLock lock(transmitMutex_);
  lastTransmitTime_[sessionId] = text;
  // The new entry is already counted, so 256 sessions pass and the 257th starts a sweep. While
  // more than 256 live sessions remain, each further call sweeps again.
  if (lastTransmitTime_.size() <= kTransmitTimePruneSize) return;
  // A session closed by the workspace itself (idle time-out) never comes back to forget its time.
  IImageServiceWorkspace* workspace = workspace_.load();
  if (workspace == nullptr) return;
  for (auto it = lastTransmitTime_.begin(); it != lastTransmitTime_.end();) {
    Status scratch;
    // Asks the workspace directly: GetImageServiceContext would call ForgetSession, which takes
    // transmitMutex_ again and could erase the entry this iterator stands on. As the mutex is held
    // during the call, GetContext must not wait for a thread that needs it.
    if (workspace->GetContext(it->first, scratch) == nullptr) {
      it = lastTransmitTime_.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns null for a null id, an unknown session, an unset workspace or any exception. Unless the
// id is null, a failed lookup also changes the caller's buffer, so sessionId must be writable. The
// lookup's own status goes to a scratch object, leaving the caller's status untouched.
IImageServiceContext* ClientListener::GetImageServiceContext(char* sessionId) {
  if (sessionId == nullptr) return nullptr;
  try {
    IImageServiceWorkspace* workspace = workspace_.load();
    IImageServiceContext* context = nullptr;
    if (workspace != nullptr) {
      Status scratch;
      context = workspace->GetContext(sessionId, scratch);
    }
    if (context == nullptr) {
      ReportText(Source("GetImageServiceContext"), "The image service context for Session Id: '" +
                                                       SanitizeReportText(sessionId) +
                                                       "', does not or no longer exists.");
      // Has to run before the id is blanked, because it needs the id to find the remembered time.
      // The blanked buffer then shows the caller that the session is gone.
      ForgetSession(sessionId);
      sessionId[0] = '\0';
    }
    return context;
  } catch (...) {
    return nullptr;
  }
}

std::string ClientListener::OpenServiceSession(const std::string& sessionInfo,
                                               const std::string& serviceName, Status& status) {
  const std::string source = Source("OpenServiceSession");
  Global::NameValueMap info;
  // The parsed values serve only the start line in the report; the context receives the raw
  // sessionInfo. That is why a failed parse does not stop the opening.
  if (!sessionInfo.empty()) (void)info.LoadXml(sessionInfo, "//Veldra/Client/SessionInfo");

  IImageServiceWorkspace* workspace = workspace_.load();
  if (workspace == nullptr) {
    status.Append(kNoWorkspace, kNoWorkspaceMessage, "", "");
    return std::string();
  }

  // With a limit, the count check and the opening are one step, so concurrent opens cannot pass
  // it; without one, opens go on side by side.
  IImageServiceContext* context = nullptr;
  if (maxNumConnections_.load() == 0) {
    context = workspace->OpenSession(serviceName, status);
  } else {
    Platform::CheckedLock lock(openMutex_);
    // Read again under the mutex because Configure may have changed it since the check above; a
    // limit that is now 0 lets the opening through. With a limit of 5, an open at 4 connections
    // succeeds and one at 5 is refused.
    const uint32_t limit = maxNumConnections_.load();
    if (limit != 0 && workspace->GetConnectionCount() >= limit) {
      status.Append(kMaxConnectionsReached, kMaxConnectionsMessage, "", "");
      return std::string();
    }
    context = workspace->OpenSession(serviceName, status);
  }
  if (context == nullptr) return std::string();

  const std::string sessionId = context->GetSessionId();
  // Works on the copied id, not on the context, and uses a scratch status so that closing cannot
  // overwrite the reason for the failure reported to the caller.
  auto closeSession = [&] {
    Status scratch;
    (void)workspace->CloseSession(sessionId, scratch);
  };
  try {
    ClientSessionLock lock(workspace, sessionId, source);
    if (!lock.Held()) {
      closeSession();
      status.Append(kSessionNotLocked, kNotLockedMessage, "", "");
      return std::string();
    }
    context->SetSessionInfo(sessionInfo);
    if (context->Init() == 0) {
      // The status is copied before the close, since the context may not outlive its session. It
      // replaces what status held instead of adding to it.
      status = context->GetStatus();
      closeSession();  // a session that could not be set up holds no connection
      return std::string();
    }
    ReportText(source,
               FormatSessionStartLine(sessionId, StringUtility::getTimeStamp(), serviceName,
                                      info.GetValue("UserName"), info.GetValue("MachineName"),
                                      info.GetValue("ApplicationName")));
    return sessionId;
  } catch (...) {
    // The lock was already released when the try block was left. Closing here keeps a half-opened
    // session from using up a connection, and the exception then goes on to the caller.
    closeSession();
    throw;
  }
}

bool ClientListener::CloseSession(char* sessionId, Status& status) {
  const std::string source = Source("CloseSession");
  IImageServiceWorkspace* workspace = workspace_.load();
  SessionRequest request(*this, workspace, sessionId, source, status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return false;
  // The id and the duration are taken before the workspace closes the session, because the context
  // must not be used afterwards. Once a session was found and locked the caller gets true,
  // whatever the workspace's CloseSession returns.
  const std::string id = sessionId;
  const double duration = context->GetSessionDuration();
  (void)workspace->CloseSession(id, status);
  ForgetSession(id);
  ReportText(source, FormatSessionEndLine(id, StringUtility::getTimeStamp(), duration));
  return true;
}

std::string ClientListener::GetImageServiceInfo(char* sessionId, Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("GetImageServiceInfo"),
                         status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return std::string();
  std::string info = context->GetServiceInfo();
  // Empty info counts as a failure, so the context's own status is added to tell the caller why.
  if (info.empty()) status.Append(context->GetStatus());
  return info;
}

std::string ClientListener::GetServiceMetadata(char* sessionId, Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("GetServiceMetadata"), status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return std::string();
  return context->GetServiceMetadata(1);
}

std::string ClientListener::GetDefinition(char* sessionId, DefinitionKind kind, Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("GetDefinition"), status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return std::string();
  return context->GetDefinition(kind);
}

std::string ClientListener::GetClientProperties(char* sessionId, const std::string& /*unused*/,
                                                Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("GetClientProperties"),
                         status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return std::string();
  // This local holds the session's properties and hides the listener's member of the same name.
  const Global::NameValueMap properties = context->GetProperties();
  return "<Veldra>" + properties.ToXmlString("ImageServiceProperties") + "</Veldra>";
}

bool ClientListener::SetClientProperties(char* sessionId, const std::string& properties,
                                         Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("SetClientProperties"),
                         status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return false;
  // An empty text is a successful no-op, but only after the session was found and locked; a dead
  // session still returns false.
  if (properties.empty()) return true;
  if (context->ApplyProperties(properties) != 0) return true;
  status.Append(context->GetStatus());
  return false;
}

template <typename Body>
bool ClientListener::Guarded(const std::string& source, const char* where, Body&& body) {
  const auto record = [&] {
    ReportText(source, GeneralUtilityLib::UnknownFatalErrorText({where}) + "  ");
  };
  return GeneralUtilityLib::CatchAll(false, record, body);
}

bool ClientListener::SetAOI(char* sessionId, double xmin, double ymin, double xmax, double ymax,
                            uint32_t columns, uint32_t rows, Status& status) {
  const std::string source = Source("SetAOI");
  return Guarded(source, "ClientListener.SetAOI", [&] {
    SessionRequest request(*this, workspace_.load(), sessionId, source, status);
    IImageServiceContext* context = request.Context();
    if (context == nullptr) return false;
    // The context signals success with a non-zero result. On failure its status is added to the
    // caller's, whereas ExtractAOI replaces the caller's status in both outcomes.
    if (context->SetAoi(xmin, ymin, xmax, ymax, columns, rows) != 0) return true;
    ReportText(source, "SetAoi failed");
    status.Append(context->GetStatus());
    (void)Report(status);  // best effort: the caller gets the status as well
    return false;
  });
}

bool ClientListener::ExtractAOI(char* sessionId, Status& status) {
  const std::string source = Source("ExtractAOI");
  return Guarded(source, "ClientListener.ExtractAOI", [&] {
    SessionRequest request(*this, workspace_.load(), sessionId, source, status);
    IImageServiceContext* context = request.Context();
    if (context == nullptr) return false;
    if (context->ExtractAoi() == 0) {
      ReportText(source, "ExtractAoi failed: " + SanitizeReportText(sessionId));
      status = context->GetStatus();
      (void)Report(status);  // best effort: the caller gets the status as well
      return false;
    }
    status = context->GetStatus();
    return true;
  });
}

std::string ClientListener::GetStreamingProperties(char* sessionId, Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("GetStreamingProperties"),
                         status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return std::string();
  return "<Veldra><Client>" + context->GetStreamingProperties() + "</Client></Veldra>";
}

// Copies the block into the caller's buffer by way of StreamImageBlock. The buffer must hold
// bufferSize bytes; the pieces are cut to that size before the sink sees them. The sink can ignore
// the holder because it has finished copying when it returns. A null buffer fails the call only if
// there are bytes to deliver.
bool ClientListener::StreamImageBuffer(char* sessionId, int32_t bufferSize, void* buffer,
                                       int32_t position, int32_t length, Status& status) {
  return StreamImageBlock(
      sessionId, bufferSize,
      [buffer](std::span<const std::span<const uint8_t>> pieces,
               const std::shared_ptr<const void>&) {
        if (buffer == nullptr) return false;
        auto* at = static_cast<uint8_t*>(buffer);
        for (const std::span<const uint8_t>& piece : pieces) {
          std::memcpy(at, piece.data(), piece.size());
          at += piece.size();
        }
        return true;
      },
      position, length, status);
}

bool ClientListener::StreamImageBlock(char* sessionId, int32_t bufferSize, const BlockSink& deliver,
                                      int32_t position, int32_t length, Status& status) {
  const std::string source = Source("StreamImageBuffer");
  return Guarded(source, "ClientListener.StreamImageBuffer", [&] {
    Timer timer;
    // Started before the session is locked, so time spent waiting for another request on the same
    // session is part of the recorded time.
    timer.start();
    SessionRequest request(*this, workspace_.load(), sessionId, source, status);
    IImageServiceContext* context = request.Context();
    if (context == nullptr) return false;
    int32_t available = length;
    std::shared_ptr<const void> holder;
    // The pieces of a block, kept by the thread so that a block takes nothing from the heap.
    thread_local std::vector<std::span<const uint8_t>> pieces;
    // The list keeps its capacity but is reused by the next block on this thread. A sink must
    // therefore not stream another block from inside its call, and one that works on after
    // returning needs its own copy of the list as well as the holder.
    pieces.clear();
    const bool lent = context->LendImageSpans(position, available, &pieces, &holder);
    // With 5000 available and a bufferSize of 4096 the count is 4096. A negative value becomes 0
    // here; converted straight to size_t it would turn into a huge count.
    const size_t count = static_cast<size_t>(std::max<int32_t>(0, std::min(available, bufferSize)));
    if (lent) CutPieces(count, &pieces);
    // The sink is skipped when lending failed or when there is nothing to send, and an empty block
    // still counts as success. If the sink itself refuses, the caller gets false with nothing
    // added to status.
    if (!lent || (count > 0 && !deliver(pieces, std::move(holder)))) {
      ReportText(source, "StreamImageBuffer failed");
      // A context that says why (its image's file changed under it) tells the client too.
      if (!lent) status.Append(context->GetStatus());
      return false;
    }
    const std::string id = sessionId;
    // The session is released before the time is recorded, so other requests on it need not wait
    // while RecordTransmitTime takes its mutex and perhaps sweeps. If the session is closed in
    // between, the entry added afterwards stays until a later sweep removes it.
    request.Release();
    timer.stop();
    // Each block overwrites the time of the one before. The text has six decimals, so 0.25 is
    // stored as 0.250000.
    RecordTransmitTime(id, StringUtility::printToString("%0.6lf", timer.getDuration()));
    return true;
  });
}

bool ClientListener::DoneWithImage(char* sessionId, Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("DoneWithImage"), status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return false;
  (void)context->SetProperty("TransmitTime", GetLastTransmitTime(sessionId));
  return context->DoneWithImage(1) != 0;
}

std::string ClientListener::GetImageMetadata(char* sessionId, const std::string& level,
                                             Status& status) {
  SessionRequest request(*this, workspace_.load(), sessionId, Source("GetImageMetadata"), status);
  IImageServiceContext* context = request.Context();
  if (context == nullptr) return std::string();
  const std::string metadata = context->GetImageMetadata(MetadataLevelCode(level), "ImageMetadata");
  // Empty metadata goes back without the wrapper, so the caller can recognise it by an empty
  // string. GetStreamingProperties, by contrast, wraps its text even when it is empty.
  if (metadata.empty()) return metadata;
  return "<Veldra><Client>" + metadata + "</Client></Veldra>";
}

ClientListener& GetClientListener() {
  // Built on the first call, and the language makes that safe when several threads arrive at once.
  // Later calls return the same listener, so its sessions' times and its limit are shared across
  // the process.
  static ClientListener listener;
  return listener;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore

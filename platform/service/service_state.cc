/*
 * Keeps one status record per service as a line of text in the runtime directory, where the
 * service's process and its manager both find it by name. Write builds the line aside and renames
 * it into place; Read accepts it only when the tag and every field parse. A record names its
 * process by pid and start time together, and ProcessAlive checks the pair against /proc. Start
 * arguments are packed into a single text and split again by the last two functions.
 */
#include "platform/service/service_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/base/runtime_dir.h"

namespace QUARLO::Veldra::Platform::ServiceState {

namespace {

// Names are folded so that "Reporter" and "REPORTER" share one file; arguments pass false, since
// their case must survive.
std::string Encode(const std::string& text, bool lower) {
  if (!lower) return EncodeRuntimeName(text);
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return EncodeRuntimeName(folded);
}

std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "a%20b" becomes "a b": the two digits give one byte and the index skips them. A '%' without
    // two hex digits after it stays as it is.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string RecordPath(const std::string& serviceName) {
  return RuntimeDirectory() + "/service-" + Encode(serviceName, true) + ".status";
}

std::string LockPath(const std::string& serviceName) {
  return RuntimeDirectory() + "/service-" + Encode(serviceName, true) + ".lock";
}

bool Read(const std::string& serviceName, Record* record) {
  std::ifstream in(RecordPath(serviceName));
  std::string tag;
  // Filled aside, so the caller's record is untouched when a field is missing or malformed.
  Record r;
  int connected = 0;
  ServiceStatus& s = r.status;
  if (!(in >> tag) || tag != "v1" ||
      !(in >> s.serviceType >> s.currentState >> s.controlsAccepted >> s.win32ExitCode >>
        s.serviceSpecificExitCode >> s.checkPoint >> s.waitHint >> r.pid >> r.startTime >>
        connected)) {
    return false;
  }
  r.connected = connected != 0;
  *record = r;
  return true;
}

bool Write(const std::string& serviceName, const Record& record) {
  const std::string path = RecordPath(serviceName);
  // The pid keeps two writing processes off each other's temporary file; lying in the same folder,
  // it can replace the record by a plain rename.
  const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ostringstream out;
    const ServiceStatus& s = record.status;
    out << "v1 " << s.serviceType << ' ' << s.currentState << ' ' << s.controlsAccepted << ' '
        << s.win32ExitCode << ' ' << s.serviceSpecificExitCode << ' ' << s.checkPoint << ' '
        << s.waitHint << ' ' << record.pid << ' ' << record.startTime << ' '
        << (record.connected ? 1 : 0) << '\n';
    const std::string text = out.str();
    // Readable by its owner only, as the folder it lies in.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A partial write counts as a failure, so a cut-off record is not renamed into place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void Remove(const std::string& serviceName) { ::unlink(RecordPath(serviceName).c_str()); }

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // The program name in field 2 may itself hold spaces and brackets, so fields are counted from
  // the last ')'; field 3 begins two characters on.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Field 3 is the state; field 22 the start time.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return 0;
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

bool ProcessAlive(const Record& record) {
  // A start time of 0 is ruled out first: ProcessStartTime gives 0 for a process that is gone, and
  // the two would match.
  return record.pid > 0 && record.startTime != 0 &&
         ProcessStartTime(record.pid) == record.startTime;
}

std::string EncodeArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) {
    if (!text.empty()) text += ' ';
    // The '=' leaves a token even for an empty argument, which splitting at white space would
    // otherwise lose.
    text += '=' + Encode(a, false);
  }
  return text;
}

std::vector<std::string> DecodeArguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    if (!token.empty() && token[0] == '=') arguments.push_back(Decode(token.substr(1)));
  }
  return arguments;
}

}  // namespace QUARLO::Veldra::Platform::ServiceState

// A worker process for the generator's tests: runs one batch of a definition, writes every report
// line to the log file named by the third argument (when given) and exits with 0 on success, 1 on
// failure (the status text goes to standard error). With DERIVO_TEST_STOP_AT set, the worker stops
// itself (SIGSTOP) after logging the first line that holds that text, for its test to resume.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "derived/derived_raster.h"
#include "outside/ambrel/reporter.h"
#include "platform/com/runtime.h"

namespace {

class FileSink final : public QUARLO::Veldra::Global::IReporterSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void Log(const char* line) override {
    std::fprintf(file_, "%s\n", line);
    std::fflush(file_);
    if (!stopAt_.empty() && std::string(line).find(stopAt_) != std::string::npos) {
      stopAt_.clear();
      (void)::raise(SIGSTOP);
    }
  }

 private:
  std::FILE* file_;
  std::string stopAt_ =
      std::getenv("DERIVO_TEST_STOP_AT") ? std::getenv("DERIVO_TEST_STOP_AT") : "";
};

}  // namespace

int main(int argc, char** argv) {
  namespace Com = QUARLO::Veldra::Platform::Com;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEFINITION SERVICE [LOG]\n", argv[0]);
    return 2;
  }
  if (Com::Failed(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED))) return 3;
  QUARLO::Veldra::Global::Reporter reporter;
  std::FILE* log = argc > 3 ? std::fopen(argv[3], "a") : nullptr;
  FileSink sink(log);
  if (log != nullptr) (void)reporter.AddSink(&sink);
  Editora::Derivo::IDerivedRaster* generator = Editora::Derivo::IDerivedRaster::Create(nullptr);
  if (log != nullptr) generator->SetStatusReporter(reinterpret_cast<intptr_t>(&reporter));
  const int ok = generator->CreateDerivedRasters(argv[1], argv[2]);
  if (ok == 0) std::fprintf(stderr, "%s\n", generator->GetStatusString());
  (void)generator->Close();
  delete generator;
  if (log != nullptr) {
    (void)reporter.RemoveSink(&sink);
    std::fclose(log);
  }
  Com::CoUninitialize();
  return ok != 0 ? 0 : 1;
}

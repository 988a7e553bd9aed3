// veldra-form: opens a form through the form object XFDef as a host application would. Given the
// attribute and form definitions (or an instance document whose X_DEF block or companion files
// name them) it shows the form on the desktop, or renders its pages to PNG files; on OK it writes
// the edited instance document. Exit status: 0 OK, 1 cancelled, 2 failure.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "forms/object/xfdef.h"
#include "platform/ui/driver.h"
#include "platform/ui/window_system.h"
#include "tools/veldra-form/input_steps.h"

namespace QUARLO::Veldra::FormTool {
namespace {

// main lies outside this namespace's unnamed part and returns the literals 0 and 2 itself, so a
// change to these values has to be made there too.
constexpr int kExitOk = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitFailure = 2;

// An empty string means the option was not given, so --out "" behaves like no --out. A repeated
// text option keeps its last value, while properties add up in command-line order.
struct Options {
  std::string instance;
  std::string xad;
  std::string xfd;
  std::string xpath;
  std::string out;
  std::string steps;
  std::string png;
  std::string caption;
  std::vector<std::pair<std::string, std::string>> properties;
  bool popups = false;
  bool headless = false;
  bool dialogLog = false;
};

// The caller picks the stream: standard output for --help, standard error after a bad command
// line.
void Usage(std::ostream& out) {
  out << "usage: veldra-form [options] [INSTANCE]\n"
         "Opens a form and, on OK, writes the edited instance document.\n"
         "  --xml FILE           the instance document (also as the last argument); without\n"
         "                       one, a default instance is made from the attribute definition\n"
         "  --xad FILE           the attribute definition (else the instance's X_DEF block or\n"
         "                       its companion INSTANCE.XADef)\n"
         "  --xfd FILE           the form definition (else X_DEF or INSTANCE.XFDef)\n"
         "  --xpath XPATH        the element of the instance the form edits\n"
         "  --out FILE           where the edited instance goes (default: the instance file)\n"
         "  --steps FILE         input steps fed to the form (see below)\n"
         "  --png FOLDER         renders each page to FOLDER/page-N.png without showing\n"
         "  --property NAME=VALUE  a runtime property of the form (repeatable)\n"
         "  --caption TEXT       the dialog's caption\n"
         "  --popups             message boxes and pickers may be shown\n"
         "  --headless           never opens the desktop\n"
         "  --dialog-log         lists on stderr the message boxes and common dialogs the\n"
         "                       form asked, with where each answer came from\n"
         "An entry the form refuses leaves the dialog open; its reason goes to stderr.\n"
         "Keys: Enter presses OK, also in a multi-line text box (Ctrl+Enter there starts a\n"
         "new line); Esc cancels; with a list open, Enter and Esc close the list.\n"
         "Exit status: 0 OK, 1 cancelled, 2 failure.\n\n"
      << StepsHelp();
}

// Returns false only when the file cannot be opened, and then leaves *text as it was.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  // An empty file sets the fail bit of content, not of the result: str() still gives "" and the
  // read counts as done.
  content << in.rdbuf();
  *text = content.str();
  return true;
}

// What the form reported while the dialog was open: an entry it refused leaves its message in
// the form's status, also when pop-ups are off and nothing is shown. Each new status is written
// to stderr as it comes and kept for the dialog log, with the number of dialogs asked before it.
struct SeenStatus {
  // The size of the dialog log when the status was seen: 2 places the message after the second
  // dialog and before the third.
  size_t dialogsBefore;
  std::string text;
};

// The hook is a plain static function without a context argument, so current_ leads it to the
// object. That allows one live watcher at a time; a second would take over current_ and clear it
// on destruction.
class StatusWatcher {
 public:
  StatusWatcher(Platform::Ui::WindowSystem& system, const Formulo::XFDef& form,
                std::vector<SeenStatus>* seen)
      : system_(system), form_(form), seen_(*seen) {
    // Set before the hook goes in, so that the first hooked message already finds its watcher.
    current_ = this;
    hook_ = system_.SetHook(Platform::Ui::kWhCallWndProc, &StatusWatcher::Hook);
  }
  ~StatusWatcher() {
    (void)system_.Unhook(hook_);
    current_ = nullptr;
  }
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  // Takes the form's status when it changed since the last look.
  void Look() {
    const int32_t id = form_.StatusId();
    const std::string text = form_.StatusString();
    // Other statuses are passed over without touching lastId_ and lastText_, so a refusal is
    // compared with the last refusal recorded, not with the last status. This matters because Look
    // runs for every hooked message and would otherwise repeat the same line each time.
    if (id != kRefusedEntry || (id == lastId_ && text == lastText_)) return;
    lastId_ = id;
    lastText_ = text;
    std::cerr << "veldra-form: refused: " << text << " (status " << id << ")\n";
    seen_.push_back({system_.DialogLog().size(), text});
  }

 private:
  static constexpr int32_t kRefusedEntry = 100;
  // Looks at the status first, then hands the message on, so that other hooks in the chain still
  // get it.
  static intptr_t Hook(int32_t code, uintptr_t wParam, intptr_t lParam) {
    if (current_ != nullptr) current_->Look();
    return current_ != nullptr
               ? current_->system_.CallNextHook(current_->hook_, code, wParam, lParam)
               : 0;
  }
  static inline StatusWatcher* current_ = nullptr;
  Platform::Ui::WindowSystem& system_;
  const Formulo::XFDef& form_;
  Platform::Ui::Hhook hook_ = 0;
  int32_t lastId_ = 0;
  std::string lastText_;
  // The vector belongs to the DialogLogPrinter, which must outlive the watcher.
  std::vector<SeenStatus>& seen_;
};

// Lists the dialogs the window system was asked for when the run ends, with the refused entries
// among them.
class DialogLogPrinter {
 public:
  DialogLogPrinter(const Platform::Ui::WindowSystem& system, bool on) : system_(system), on_(on) {}
  // Where the status watcher keeps what it saw.
  std::vector<SeenStatus>* statuses() { return &statuses_; }
  // Printing from the destructor covers every way out of Run, early failures and exceptions
  // included.
  ~DialogLogPrinter() {
    if (!on_) return;
    size_t index = 0;
    size_t nextSeen = 0;
    // Prints the statuses not yet printed that came before the given number of dialogs. With two
    // dialogs and statuses seen at 0 and 2, the call with 0 prints the first, the call with 1
    // nothing, and the last call with 2 the second. nextSeen only moves forward, which relies on
    // statuses being stored in the order they came.
    const auto statusesUpTo = [&](size_t dialogs) {
      const auto& seen = statuses_;
      for (; nextSeen < seen.size() && seen[nextSeen].dialogsBefore <= dialogs; ++nextSeen) {
        std::cerr << "veldra-form: status \"" << seen[nextSeen].text << "\"\n";
      }
    };
    for (const Platform::Ui::DialogRecord& record : system_.DialogLog()) {
      // The old index is passed: the count of dialogs before this record, not including it.
      statusesUpTo(index++);
      const char* source = "unanswered";
      switch (record.source) {
        case Platform::Ui::DialogRecord::Source::kQueue:
          source = "input steps";
          break;
        case Platform::Ui::DialogRecord::Source::kDisplay:
          source = "desktop";
          break;
        case Platform::Ui::DialogRecord::Source::kForm:
          source = "dialog form";
          break;
        case Platform::Ui::DialogRecord::Source::kUnanswered:
          break;
      }
      std::cerr << "veldra-form: " << Platform::Ui::DialogKindName(record.kind) << " \""
                << record.title << "\"";
      if (!record.prompt.empty()) std::cerr << ": " << record.prompt;
      std::cerr << " (" << source << (record.confirmed ? "" : ", cancelled") << ")\n";
    }
    // Statuses that came after the last dialog, or all of them when no dialog was asked.
    statusesUpTo(index);
  }
  DialogLogPrinter(const DialogLogPrinter&) = delete;
  DialogLogPrinter& operator=(const DialogLogPrinter&) = delete;

 private:
  const Platform::Ui::WindowSystem& system_;
  // Turns off the printing only; statuses are collected in either case.
  const bool on_;
  std::vector<SeenStatus> statuses_;
};

// Remembers how the dialog ended.
class DialogEnd final : public Formulo::IXFDefEvents {
 public:
  // A result of zero means cancelled, any other value accepted. The result is only read here, so
  // the form's own decision stands.
  void EndDialog(int16_t& result) override {
    ended = true;
    accepted = result != 0;
  }
  void Notify(Platform::Ui::Window*, Formulo::EventInfo&) override {}
  void SetClientCtrlFocus(int16_t) override {}
  void Apply() override {}
  // Stays false when the form closes without reporting an end; Run then treats it as cancelled.
  bool ended = false;
  bool accepted = false;
};

// Sets up the form, loads the definitions before the instance, then either renders pages and
// returns or shows the dialog and writes the result.
int Run(const Options& options) {
  // Rendering to PNG forces the headless mode, even without --headless.
  Platform::Ui::WindowSystem system(options.headless || !options.png.empty()
                                        ? Platform::Ui::WindowSystem::DisplayMode::kHeadless
                                        : Platform::Ui::WindowSystem::DisplayMode::kAuto);
  // Declared after system and before form, so it is destroyed after the form, when no more dialogs
  // can be added by it, and while the system's log still exists.
  DialogLogPrinter printer(system, options.dialogLog);
  Formulo::XFDef form(system);
  form.SetAllowPopups(options.popups);
  // Run writes the edited document itself at the end, to a target that may differ from the
  // instance file.
  form.SetSaveOnOK(false);
  if (!options.caption.empty()) form.SetCaption(options.caption);
  // The result is dropped: a property the form does not take does not stop the run.
  for (const auto& [name, value] : options.properties) (void)form.setProperty(name, value);
  // A companion file that does not exist leaves its status behind while the document asked for
  // loaded, so each load is judged by what it left in the object.
  const auto failed = [&form](const char* what) {
    std::cerr << "veldra-form: " << what << ": " << form.StatusString() << " (status "
              << form.StatusId() << ")\n";
    return kExitFailure;
  };
  if (!options.xad.empty()) {
    form.SetXADef(options.xad);
    if (form.XADef().empty()) return failed("attribute definition");
  }
  if (!options.xfd.empty()) {
    // The attribute definition may have brought its companion form definition: the one named
    // here must load itself.
    const auto before = form.FormDefinition();
    form.SetXFDef(options.xfd);
    // A definition equal to the earlier one means the named file brought nothing new, even though
    // a form definition is present.
    if (!form.FormDefinition() || form.FormDefinition() == before) {
      return failed("form definition");
    }
  }
  if (!options.instance.empty()) {
    form.SetInputXml(options.instance);
    if (form.InputXml().empty()) return failed("instance document");
  }
  if (!options.xpath.empty()) form.SetXMLXPath(options.xpath);
  DialogEnd end;
  // Must come before show, since the end of a modal dialog is reported while show is still
  // running.
  form.Advise(&end);
  if (!options.png.empty()) {
    std::error_code made;
    // The error code keeps a failure from throwing and is not looked at; a missing folder shows up
    // when the first picture cannot be written.
    std::filesystem::create_directories(options.png, made);
    // Modeless, so that show returns with the form open and its pages can be drawn one by one.
    form.SetModeless(true);
    if (!form.show()) {
      std::cerr << "veldra-form: " << form.StatusString() << " (status " << form.StatusId()
                << ")\n";
      return kExitFailure;
    }
    Platform::Ui::UiDriver driver(system);
    Formulo::xmlWin& page = *form.PageWindow();
    // A form without tabs still gives one picture, page-1.png; one with three tabs gives
    // page-1.png to page-3.png.
    const int32_t pages = std::max(1, page.ctrl_tab().TabCount());
    for (int32_t p = 1; p <= pages; ++p) {
      // Tabs count from 1, like the file names. The events are run afterwards so that the page
      // change is handled before the picture is taken.
      if (page.ctrl_tab().TabCount() > 0) page.ctrl_tab().SelectTab(p);
      (void)system.DoEvents();
      const std::string file = options.png + "/page-" + std::to_string(p) + ".png";
      if (!driver.Picture(form.FrameWrapper()->Form(), file)) {
        std::cerr << "veldra-form: cannot write " << file << "\n";
        // Pages written before the failure stay in the folder, with their names already on
        // standard output.
        return kExitFailure;
      }
      std::cout << file << "\n";
    }
    return kExitOk;
  }
  // Reached only without --png, so steps have no effect on rendering.
  if (!options.steps.empty()) {
    std::string text;
    if (!ReadFile(options.steps, &text)) {
      std::cerr << "veldra-form: cannot read " << options.steps << "\n";
      return kExitFailure;
    }
    std::vector<InputStep> steps;
    std::string error;
    // Nothing is queued when the text does not parse. Queuing has to precede show, which holds
    // control until the dialog closes.
    if (!ParseSteps(text, &steps, &error) || !QueueSteps(system, steps, &error)) {
      std::cerr << "veldra-form: " << options.steps << ": " << error << "\n";
      return kExitFailure;
    }
  }
  form.SetModeless(false);
  StatusWatcher watcher(system, form, printer.statuses());
  const bool shown = form.show();
  // Catches a refusal set after the last hooked message, which the hook could not see.
  watcher.Look();
  if (!shown) {
    std::cerr << "veldra-form: " << form.StatusString() << " (status " << form.StatusId() << ")\n";
    return kExitFailure;
  }
  if (!end.ended || !end.accepted) return kExitCancelled;
  // --out wins over the instance file. With only --xad given both are empty, and the document goes
  // to standard output.
  const std::string target = !options.out.empty() ? options.out : options.instance;
  if (target.empty()) {
    std::cout << form.UpdatedXml();
    return kExitOk;
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << form.UpdatedXml();
  // Covers a target that could not be opened as well as a failed write.
  if (!out) {
    std::cerr << "veldra-form: cannot write " << target << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace
}  // namespace QUARLO::Veldra::FormTool

int main(int argc, char** argv) {
  using QUARLO::Veldra::FormTool::Options;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument whatever it looks like and moves i past it: "--out --popups"
    // sets the output file to "--popups". Returns false when nothing follows.
    const auto next = [&](std::string* value) {
      if (i + 1 >= argc) return false;
      *value = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      QUARLO::Veldra::FormTool::Usage(std::cout);
      return 0;
    } else if (arg == "--xml") {
      ok = next(&options.instance);
    } else if (arg == "--xad") {
      ok = next(&options.xad);
    } else if (arg == "--xfd") {
      ok = next(&options.xfd);
    } else if (arg == "--xpath") {
      ok = next(&options.xpath);
    } else if (arg == "--out") {
      ok = next(&options.out);
    } else if (arg == "--steps") {
      ok = next(&options.steps);
    } else if (arg == "--png") {
      ok = next(&options.png);
    } else if (arg == "--caption") {
      ok = next(&options.caption);
    } else if (arg == "--property") {
      std::string pair;
      // The first '=' splits the pair: "a=b=c" gives the name "a" and the value "b=c", and "a=" an
      // empty value. Without '=' the argument is refused.
      ok = next(&pair) && pair.find('=') != std::string::npos;
      if (ok)
        options.properties.emplace_back(pair.substr(0, pair.find('=')),
                                        pair.substr(pair.find('=') + 1));
    } else if (arg == "--popups") {
      options.popups = true;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--dialog-log") {
      options.dialogLog = true;
    } else if (!arg.empty() && arg[0] != '-' && options.instance.empty()) {
      // Taken only while no instance is set, so a second bare name, or one after --xml FILE, is a
      // bad argument.
      options.instance = arg;
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "veldra-form: bad argument '" << arg << "'\n";
      QUARLO::Veldra::FormTool::Usage(std::cerr);
      return 2;
    }
  }
  // --xfd alone is not enough: the form needs an instance or an attribute definition to make one
  // from.
  if (options.instance.empty() && options.xad.empty()) {
    QUARLO::Veldra::FormTool::Usage(std::cerr);
    return 2;
  }
  // Catching here unwinds Run, so its hook is removed and the dialog log printed before the
  // message appears.
  try {
    return QUARLO::Veldra::FormTool::Run(options);
  } catch (const std::exception& e) {
    std::cerr << "veldra-form: " << e.what() << "\n";
    return 2;
  }
}

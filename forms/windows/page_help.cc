// The dialog page's help key and relays: Ctrl+F1 opens the form's compiled help file at the topic
// of the active control; the list view's clicks go on to the form object.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/windows/page.h"
#include "platform/base/debug_output.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

// Builds the command line for the help viewer. For the file "forms.chm" and the topic "units" it
// is "hh.exe forms.chm::/units.htm". Without globals, a file name ending in CHM or an active
// control, the key does nothing.
void xmlWin::procHandleHelp() {
  try {
    if (m_clsGlobals == nullptr) return;
    const std::string file = m_clsGlobals->sz_hdr_hlpName;
    if (file.empty()) return;
    const std::vector<std::string> parts = SplitText(file, ".");
    if (parts.size() < 2 || !EqualsNoCase(parts.back(), "CHM")) return;
    Platform::Ui::Window* active = ActiveControl();
    if (active == nullptr) return;
    std::string command = "hh.exe " + file;
    // An active control with no Tag at all opens the file without a topic. One that has a Tag but
    // no topic opens nothing.
    if (!active->Tag().empty()) {
      // A Tag whose kind is no number is no control of the builder's.
      if (!ParseInteger(xMain::GetTagField(active->Tag(), kTagKind, nullptr), INT32_MIN,
                        INT32_MAX)) {
        // The catch below takes this, so no help opens and the debug output is the one trace of
        // it.
        throw std::runtime_error("kind");
      }
      const std::string topic = xMain::GetTagField(active->Tag(), kTagHelp, nullptr);
      if (topic.empty()) return;
      // A topic equal to the file name means the whole file, so no page is appended.
      if (!EqualsNoCase(topic, file)) command += "::/" + topic + ".htm";
    }
    (void)Platform::Ui::OpenHelp(System(), command, file);
  } catch (const std::exception&) {
    Platform::OutputDebugString("Error at procHandleHelp");
  }
}

// ----- List view -----

class xmlWin::ListViewRelay final : public IListViewEvents {
 public:
  // Holds a plain reference, so the relay must not be used after its page is gone.
  explicit ListViewRelay(xmlWin& page) : page_(page) {}
  void Click(const std::string& xpath, int16_t keyCode) override {
    page_.mlv_Click(xpath, keyCode);
  }
  void DblClick(const std::string& xpath, int16_t keyCode) override {
    page_.mlv_DblClick(xpath, keyCode);
  }
  void PreDblClick(const std::string& xpath, bool& cancel) override {
    page_.mlv_PreDblClick(xpath, cancel);
  }

 private:
  xmlWin& page_;
};

// Builds the list view on the first call and returns the same object afterwards. It throws on an
// unloaded page, which is why the event handlers below test IsLoaded() before they call it.
ListView& xmlWin::mlv() const {
  if (!IsLoaded()) throw std::logic_error("the page is not loaded");
  if (!mlv_) {
    // The relay must exist before SetEvents, which gets its bare pointer, and must last as long as
    // the list view may raise events.
    mlvRelay_ = std::make_unique<ListViewRelay>(const_cast<xmlWin&>(*this));
    mlv_ = std::make_unique<ListView>(Control<Platform::Ui::ListView>("mlv"),
                                      Control<Platform::Ui::ImageList>("img_lst"));
    mlv_->SetEvents(mlvRelay_.get());
  }
  return *mlv_;
}

void xmlWin::mlv_Click(const std::string& path, int16_t number) {
  if (events_ != nullptr) events_->lvClick(path, number);
}

void xmlWin::mlv_DblClick(const std::string& path, int16_t number) {
  if (events_ != nullptr) events_->lvDblClick(path, number);
}

// Without a form object, cancel keeps the value the caller gave it.
void xmlWin::mlv_PreDblClick(const std::string& path, bool& cancel) {
  if (events_ != nullptr) events_->lvPreDblClick(path, cancel);
}

void xmlWin::BindListViewHandlers() {
  using Platform::Ui::Ev;
  using Platform::Ui::EventArgs;
  // Mouse positions arrive in twips of the list.
  const auto remember = [this](EventArgs& e) {
    // Click and double-click handlers below read no position from their own arguments. They use
    // this point, so it has to be renewed on both mouse down and mouse up.
    mlvPoint_ = Platform::Ui::PointPx{static_cast<int32_t>(e.x) / Platform::Ui::kTwipsPerPixel,
                                      static_cast<int32_t>(e.y) / Platform::Ui::kTwipsPerPixel};
  };
  On("mlv", Ev::kMouseDown, remember);
  On("mlv", Ev::kMouseUp, remember);
  On("mlv", Ev::kClick, [this](EventArgs&) {
    if (IsLoaded()) mlv().LvClick(mlvPoint_);
  });
  On("mlv", Ev::kDblClick, [this](EventArgs&) {
    if (IsLoaded()) mlv().LvDblClick(mlvPoint_);
  });
  On("mlv", Ev::kKeyDown, [this](EventArgs& e) {
    if (IsLoaded()) mlv().LvKeyDown(e.keyCode, e.shift);
  });
  On("mlv", Ev::kKeyUp, [this](EventArgs& e) {
    if (IsLoaded()) mlv().LvKeyUp(e.keyCode);
  });
  On("mlv", Ev::kKeyPress, [this](EventArgs& e) {
    if (IsLoaded()) mlv().LvKeyPress(e.keyAscii);
  });
  On("mlv", Ev::kGotFocus, [this](EventArgs&) {
    if (IsLoaded()) mlv().LvGotFocus();
  });
  On("mlv", Ev::kLostFocus, [this](EventArgs&) {
    if (IsLoaded()) mlv().LvLostFocus();
  });
}

}  // namespace QUARLO::Veldra::Formulo

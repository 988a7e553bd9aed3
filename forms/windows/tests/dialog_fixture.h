// A dialog frame with its page, wired together as the form object wires them: the fixture stands
// in for the form object, records every event it receives and passes each on as the form object
// does. Used by the frame and page tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "forms/form_object.h"
#include "forms/windows/frame_wrapper.h"
#include "forms/windows/page.h"
#include "platform/ui/driver.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo::Testing {

class DialogFixture : public ::testing::Test {
 protected:
  ~DialogFixture() override {
    if (page_) page_->Dispose();
  }

  // An instance with two values, loaded into the form object's model.
  void LoadInstance(const std::string& xml =
                        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                        "<Root><Name>Ann</Name><Size>3</Size></Root>") {
    form_.SetInputXml(xml);
    form_.Globals().colNodes_.clear();
    ASSERT_TRUE(form_.BuildInstanceModel());
  }

  // Creates the frame (embedded in `host` when given) and the page, adds the command buttons
  // (id, caption, command) and shows the frame modeless.
  void Open(const std::vector<std::vector<std::string>>& commands = {{"CMDBTN_OK", "&OK", "OK"},
                                                                     {"CMDBTN_CANCEL", "&Cancel",
                                                                      "CANCEL"}},
            Platform::Ui::Form* host = nullptr) {
    clssGlobals_& g = form_.Globals();
    g.mb_Parent = host != nullptr;
    frame_ = std::make_unique<clsxmlMain>(system_);
    frame_->OCX(host != nullptr);
    frame_->Init();
    frame_->clsBase(&form_);
    frame_->SetEvents(&frameSink_);
    page_ = std::make_shared<xmlWin>(system_);
    page_->Load();
    page_->clsBase(&form_, &pageSink_);
    for (const auto& c : commands) AddCommandButton(c[0], c[1], c[2]);
    page_->SetParentWindow(&frame_->Form());
    page_->SetVisible(true);
    if (host != nullptr) frame_->Form().SetParentWindow(host);
    frame_->show(0);
    driver_.Pump();
  }

  // What the form object's AddCommandButton does with the frame and the command bar.
  void AddCommandButton(const std::string& id, const std::string& caption,
                        const std::string& command) {
    clssGlobals_& g = form_.Globals();
    const int16_t n = ++g.nCtrlCmdBtn;
    if (n > 1) frame_->AddCmdBtn(static_cast<int16_t>(n - 1));
    Platform::Ui::CommandButton& button = frame_->CmdBtn(static_cast<int16_t>(n - 1));
    button.SetEnabled(true);
    if (command == "CANCEL") g.gWndCancelBtn = button.hWnd();
    if (command == "SAVE") {
      g.gWndSaveBtn = button.hWnd();
      button.SetEnabled(false);
    }
    button.SetVisible(true);
    button.SetCaption(caption);
    button.Move(1200.0 * (n - 1), 0, 1200, 345);
    auto info = std::make_shared<clsCmdInfo>();
    info->cmdID = id;
    info->szCaption = caption;
    info->szCmd = command;
    if (command.empty()) info->isCmdID(true);
    (void)g.gclsCmdBtn->AddCmd(info, command.empty() ? id : command);
  }

  // A generated control of the page: element `index` of the array, with a Tag and a tab index.
  template <class T>
  T& AddControl(const char* array, int16_t index, const std::string& tag, int16_t tabIndex,
                int32_t top) {
    auto& control = static_cast<T&>(page_->LoadControl(array, index));
    control.SetTag(tag);
    control.SetVisible(true);
    control.SetTabIndex(tabIndex);
    control.SetBounds(Platform::Ui::RectPx{120, top, 260, top + 21});
    return control;
  }

  // The events received since the last call; the KeyDown of Shift, Ctrl and Alt themselves left
  // out.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> taken;
    for (std::string& entry : log_) {
      if (entry.rfind("page.KeyDown(16,", 0) == 0 || entry.rfind("page.KeyDown(17,", 0) == 0 ||
          entry.rfind("page.KeyDown(18,", 0) == 0) {
        continue;
      }
      taken.push_back(std::move(entry));
    }
    log_.clear();
    return taken;
  }

  // The frame's events, as the form object handles them.
  class FrameSink final : public IFrameEvents {
   public:
    explicit FrameSink(DialogFixture& f) : f_(f) {}
    void EndDialog() override {
      f_.log_.push_back("EndDialog");
      if (f_.page_ && f_.page_->IsLoaded()) (void)f_.page_->Unload();
    }
    void DoCmdBtn(int16_t& index) override {
      f_.log_.push_back("DoCmdBtn(" + std::to_string(index) + ")");
      if (f_.page_) f_.page_->cmd_btn_Click(index);
    }
    void EndPrompt(int32_t& answer) override {
      f_.page_->procEndPrompt(answer);
      f_.log_.push_back("EndPrompt=" + std::to_string(answer));
    }
    void SetCurrentTab() override { f_.log_.push_back("SetCurrentTab"); }
    void SetCtrlFocus(bool forward) override {
      f_.log_.push_back(std::string("frame.SetCtrlFocus(") + (forward ? "true" : "false") + ")");
      bool result = false;
      f_.page_->SetCtrlFocus(forward, result);
    }
    void KeyDown(int16_t& keyCode, int16_t& shift) override {
      f_.log_.push_back("frame.KeyDown(" + std::to_string(keyCode) + "," + std::to_string(shift) +
                        ")");
      f_.page_->KeyDown(keyCode, shift);
    }

   private:
    DialogFixture& f_;
  };

  // The page's events, as the form object handles them.
  class PageSink final : public IPageEvents {
   public:
    explicit PageSink(DialogFixture& f) : f_(f) {}
    void DialogClosed() override {
      f_.log_.push_back("DialogClosed");
      (void)f_.frame_->Form().Unload();
    }
    void saveUpdates() override { f_.log_.push_back("saveUpdates"); }
    void setScrollRange(int16_t tab) override {
      f_.log_.push_back("setScrollRange(" + std::to_string(tab) + ")");
    }
    void VScroll(int16_t value) override {
      f_.log_.push_back("VScroll(" + std::to_string(value) + ")");
    }
    void Apply() override { f_.log_.push_back("Apply"); }
    void DoScript(const std::string& spec, const std::string&, const std::string&, int32_t&,
                  int32_t&) override {
      f_.log_.push_back("DoScript(" + spec + ")");
    }
    void doScriptEvent(const std::string& procedure, const std::string&, std::string&,
                       int32_t& errorCode, int32_t& result) override {
      f_.log_.push_back("doScriptEvent(" + procedure + ")");
      if (f_.vetoes_.count(procedure) != 0) {
        errorCode = 100;
        result = 1;
      }
    }
    void doUserDlg(const std::string&, std::string&) override { f_.log_.push_back("doUserDlg"); }
    void EndPrompt(int32_t&) override {}
    void CmbClick(int32_t, std::string&, std::string&, int16_t&) override {
      f_.log_.push_back("CmbClick");
    }
    void KeyDown(int16_t& keyCode, int16_t& shift) override {
      f_.log_.push_back("page.KeyDown(" + std::to_string(keyCode) + "," + std::to_string(shift) +
                        ")");
      if (f_.frame_ && f_.frame_->HasFrame() && f_.frame_->Form().IsLoaded()) {
        f_.frame_->KeyDown(keyCode, shift);
      }
    }
    void SetEvent(const std::string& id, const std::string& name, const std::string& args,
                  const std::string& userData, int32_t) override {
      f_.log_.push_back("SetEvent(" + id + "," + name + "," + args + "," + userData + ")");
    }
    void lvClick(const std::string&, int16_t) override { f_.log_.push_back("lvClick"); }
    void lvDblClick(const std::string&, int16_t) override { f_.log_.push_back("lvDblClick"); }
    void lvPreDblClick(const std::string&, bool&) override { f_.log_.push_back("lvPreDblClick"); }
    void SetCtrlFocus(bool forward) override {
      f_.log_.push_back(std::string("page.SetCtrlFocus(") + (forward ? "true" : "false") + ")");
      if (!f_.embedded()) f_.frame_->SetCtrlFocus(forward);
    }

   private:
    DialogFixture& f_;
  };

  [[nodiscard]] bool embedded() const { return form_.Globals().mb_Parent; }

  Platform::Ui::WindowSystem system_{Platform::Ui::WindowSystem::DisplayMode::kHeadless};
  Platform::Ui::UiDriver driver_{system_};
  FormObject form_;
  std::unique_ptr<clsxmlMain> frame_;
  std::shared_ptr<xmlWin> page_;
  std::vector<std::string> log_;
  std::set<std::string> vetoes_;  // script procedures that veto
  FrameSink frameSink_{*this};
  PageSink pageSink_{*this};
};

}  // namespace QUARLO::Veldra::Formulo::Testing

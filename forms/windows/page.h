// The dialog page `xmlWin`: the child window of a dialog frame that holds every control generated
// for one form, in control arrays whose element 0 belongs to the design. It edits the model and
// the documents of the form's shared state, handles the frame's commands (OK, Save, Apply, Cancel
// and custom commands), prompts on cancel, commits the edited values, moves the keyboard focus
// itself, and raises its events to the form object.
// Not thread-safe: the page lives on the user-interface thread of its form; the form object owns
// it, and it keeps the form object and the event sink without owning them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forms/control_registry.h"
#include "forms/form_object.h"
#include "forms/shared_state.h"
#include "forms/windows/list_view.h"
#include "forms/windows/page_events.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

// The page window's caption: the form object finds the page among a frame's windows by it.
inline constexpr const char* kPageCaption = "KXW";

// Field `index` of a control's Tag record (see xMain::GetTagField).
[[nodiscard]] std::string TagField(const Platform::Ui::Window& control, int32_t index);
// The window handle a Tag field holds as a number; 0 when it holds none.
[[nodiscard]] Platform::Ui::Hwnd HandleInText(const std::string& text);

class xmlWin : public Platform::Ui::Form, public IFormPage {
 public:
  explicit xmlWin(Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current());
  ~xmlWin() override;

  // ----- Public members -----
  [[nodiscard]] int16_t VisibleTabIndex() const { return m_nVisibleTabIndex; }
  // Keeps the form object, its shared state and the receiver of the page's events; must come
  // before anything else.
  void clsBase(FormObject* form, IPageEvents* events);
  // True once CommitChanges ran since the last command began.
  [[nodiscard]] bool Update() const { return m_bUpdate; }
  // Lets the form object and its shared state go.
  void Dispose() override;
  // Runs the Click handler of the combo box the record names, then marks a change.
  void UpdateWithEvent(const clsIDInfo* info);
  // Commits the edited values (CommitChanges).
  void setUpdates() override;
  // One press of a command button of the frame's command bar.
  void cmd_btn_Click(int16_t& index);
  // Shows the selected tab.
  void tabClick();
  void extrnUnload();
  // The frame is closed by other means than a command: 6 Yes, 7 No, 2 Cancel.
  void procEndPrompt(int32_t& answer);
  void SetCurrentTab(bool& result);
  void KeyDown(int16_t& keyCode, int16_t& shift);
  void SetCtrlFocus(bool forward, bool& result);
  // Writes the edited values into the instance document and refreshes the updated XML text.
  void CommitChanges();
  // Marks the form changed unless an internal change is in progress; true when marked.
  bool MarkChanged();

  // ----- Script events (control events reach the form's script and the host) -----
  // The script name of a control (field 7 of its Tag) unless it drives a conditional reload.
  [[nodiscard]] bool GetScriptId(const Platform::Ui::Window& control, std::string* id) const;
  void RaiseScriptEvent(const std::string& name, const std::string& event, std::string& args,
                        int32_t& errorCode, int32_t& result, Platform::Ui::Window* control,
                        bool& done);
  // Raises the control's script event when the control has a script; *code and *result receive
  // what the script left (they stay as they were when none ran).
  void RaiseControlEvent(Platform::Ui::Window& control, const char* event, int32_t* code = nullptr,
                         int32_t* result = nullptr);

  // ----- Focus and keys -----
  // The next and previous controls from a window in the tab-order table.
  void FindNextTabCtrl(Platform::Ui::Hwnd current, bool forward, Platform::Ui::Hwnd* previous,
                       Platform::Ui::Hwnd* next, bool* found);
  // The picker button whose Tag names the control as its owner.
  void FindCompanionButton(const Platform::Ui::Window* control,
                           Platform::Ui::CommandButton** button, bool* found) const;
  // The button of ctrl_btn that has the focus.
  void GetFocusedButton(Platform::Ui::CommandButton** button, bool* found) const;
  [[nodiscard]] bool SetTabFocusToCurrent();
  [[nodiscard]] int16_t MaxTab() const { return m_nMaxTab; }
  [[nodiscard]] const std::vector<std::string>& TabOrderTable() const { return m_aTabOrder; }

  // Where the container of the generated controls rests when the page is not scrolled (pixels).
  [[nodiscard]] static constexpr int32_t ControlsTop() { return 24; }

  // ----- State used by the control handlers -----
  [[nodiscard]] int16_t CurrentTab() const { return m_nCurTab; }
  [[nodiscard]] FormObject* Base() const { return m_clsBase; }
  [[nodiscard]] clssGlobals_* Globals() const { return m_clsGlobals; }

  // ----- Control events (write-back of edited values) -----
  void ctrl_txt_Change(int16_t index);
  void ctrl_cb_Click(int16_t index);
  void ctrl_cb_ns_Click(int16_t index);
  void ctrl_chk_Click(int16_t index);
  void ctrl_lst_Click(int16_t index);
  void ctrl_pic_Click(int16_t index);
  void ctrl_tab_Click();
  void ctrl_txt_LostFocus(int16_t index);
  void ctrl_cb_LostFocus(int16_t index);
  void ctrl_cb_ns_LostFocus(int16_t index);
  void ctrl_chk_LostFocus(int16_t index);

  // ----- Tab visibility, list values and recent lists -----
  // Shows the controls registered on the page (tab) of tab t and hides every other one.
  void showGrpCtrls_(int32_t tab);
  // The stored value of a combo entry's text (its atom, or a spatial reference's definition).
  void ResolveListValue(Platform::Ui::ComboBox& combo, const std::string& text, std::string* value,
                        bool* done);
  // The selected entries of a list box joined by ";".
  [[nodiscard]] static std::string GetSelectedListText(const Platform::Ui::ListBox& list);

  // ----- Group keys -----
  // Lets the user rename the key of the group entry selected in a key combo.
  bool RenameGroupKey(Platform::Ui::ComboBox& combo);
  // The stored value of a group member in the entry its key combo selects.
  bool GetGroupMemberValue(Platform::Ui::ComboBox& combo, std::string* value);
  // A meta-attribute of a control's element in the attribute definition.
  void GetXadAttribute(const Platform::Ui::Window& control, const std::string& name,
                       std::string* value, bool* found) const;

  // ----- Entry checks -----
  // Checks the entry of a control when it is left; true when the entry was refused (the user has
  // been told).
  bool CheckCtrlValue(Platform::Ui::Window& control);
  void ReportEntryError(const Platform::Ui::Window& control, int32_t rangeFlag,
                        const std::string& rangeText, bool* done);
  void ShowEntryError(int32_t code, bool useGivenText, const std::string& text);
  // Whether the companion's Tag names a live owner, and whether that owner is the text box.
  static void IsCompanionOf(const Platform::Ui::Window& companion,
                            const Platform::Ui::Window& textBox, bool* isOwn, bool* hasOwner);
  // A companion lost the focus: the entry it deferred is checked now.
  void CheckDeferredEntry(const Platform::Ui::Window& companion);

  // ----- Command buttons -----
  // One click of a picker, group or command button of the page.
  void ctrl_btn_Click(int16_t index);
  // The plus and minus buttons of a repeated group.
  void GroupEntryCommand(Platform::Ui::CommandButton& button, Platform::Ui::Hwnd combo);
  // One plus or minus click: the group's key combo, its entries and the selected one.
  struct GroupEntryEdit {
    Platform::Ui::Hwnd comboWindow = 0;
    Platform::Ui::ComboBox* combo = nullptr;  // not owned; null when the combo is not the page's
    int32_t selected = -1;
    std::string documentPath;   // the group's path as its entries are stored
    std::string groupPath;      // the path of its entries in the instance
    bool childEntries = false;  // the entries are the children of the group node
    std::string newKey;         // the key typed for a new entry, when keys are required
    std::shared_ptr<clsColNames> entries;
  };
  enum class NewKeyCheck { kAccepted, kRefused, kHandBack };
  // A key typed for a new entry of a keyed group: checked as the key member's entry, and (on
  // ADD) refused when the combo already lists it. kHandBack when the user has been told.
  [[nodiscard]] NewKeyCheck CheckNewGroupKey(Platform::Ui::Hwnd comboWindow,
                                             Platform::Ui::ComboBox* combo,
                                             const std::string& keyName, const std::string& command,
                                             std::string* newKey);
  // Removes the selected entry; the last entry is never removed.
  void RemoveGroupEntry(const GroupEntryEdit& edit);
  // Appends an empty copy of the last entry and selects it.
  void AddGroupEntry(const GroupEntryEdit& edit, const xmlInstance& last,
                     const std::string& keyName);

  // ----- Pickers -----
  // The open or save dialog (or the GIS catalog dialog) of a file picker button; the chosen
  // path or paths go into the companion, or (spatial-reference mode, PRJ2FILE) the chosen files'
  // texts into *result. True when the user chose something.
  bool ShowFileDialog(Platform::Ui::CommandButton& button, bool spatialMode, std::string* result);
  // One spatial-reference file's text, each line ended by CR LF.
  void ReadSRSFile(const std::string& path, std::string* text, bool* ok);
  // A projection button: 0 add from files, 1 show the selected definition, 2 add through the
  // option-driven picker.
  void SRSSMnu(Platform::Ui::CommandButton& button, int16_t mode);
  // A text box served by a save-file picker: asks before its path replaces an existing file.
  // True when such a picker serves it and its text is not empty; *cancel when the user declined.
  bool ConfirmOverwrite(const Platform::Ui::TextBox& textBox, bool* cancel);

  // ----- The list view and its relays -----
  // The list mode's list view; it exists while the page is loaded.
  [[nodiscard]] ListView& mlv() const;
  // The list view's Click, DblClick and PreDblClick, raised on as lvClick, lvDblClick and
  // lvPreDblClick with their arguments unchanged.
  void mlv_Click(const std::string& path, int16_t number);
  void mlv_DblClick(const std::string& path, int16_t number);
  void mlv_PreDblClick(const std::string& path, bool& cancel);

  // ----- Controls of the page -----
  [[nodiscard]] Platform::Ui::TabStrip& ctrl_tab() const;
  [[nodiscard]] Platform::Ui::VScrollBar& VNScroll() const;
  [[nodiscard]] Platform::Ui::Frame& ctrls_f() const;
  [[nodiscard]] Platform::Ui::Frame& bctrl_frm() const;
  [[nodiscard]] Platform::Ui::TextBox& matgrid_txt() const;
  [[nodiscard]] Platform::Ui::CommandButton& tmp_btn() const;
  [[nodiscard]] Platform::Ui::TreeView& TVCtrl() const;

 private:
  void Design();
  void BindHandlers();
  void BindControlHandlers();
  // The instance record the page edits (the one keyed by m_nVisibleTabIndex).
  [[nodiscard]] xmlInstance* VisibleInstance() const;
  // The cancel sequence of the CANCEL command.
  void CancelCommand();
  // 6 Yes, 7 No, 2 Cancel; 7 without asking unless "PROMPTONCANCEL" is true.
  [[nodiscard]] int32_t AskSaveChanges();
  // True when the pending text entry is refused.
  [[nodiscard]] bool CheckPendingText();
  // Unloads the page itself (its Unload handler cleans it up).
  void UnloadPage();
  void CleanUpPage();
  void UnloadCtrlArray(int16_t count, const char* name);
  void RaiseScrollRange(int16_t tab);
  // Builds the tab-order table at the first paint.
  void BuildTabOrder();
  // The window handles of the tab-order table in order, empty entries left out.
  [[nodiscard]] std::vector<Platform::Ui::Hwnd> TabOrderHandles() const;
  void PageKeyDown(int16_t& keyCode, int16_t& shift);
  [[nodiscard]] bool Usable(Platform::Ui::Hwnd hwnd) const;
  void FocusWithCaretAtEnd(Platform::Ui::Hwnd hwnd);
  void tmp_btn_GotFocus();
  // Ctrl+F1: the help file at the topic of the active control.
  void procHandleHelp();

  void BindListViewHandlers();

  class ListViewRelay;
  // Made on first use while the page is loaded; let go when it unloads.
  mutable std::unique_ptr<IListViewEvents> mlvRelay_;
  mutable std::unique_ptr<ListView> mlv_;
  Platform::Ui::PointPx mlvPoint_{};  // where the mouse was last pressed or released on the list
  FormObject* m_clsBase = nullptr;
  clssGlobals_* m_clsGlobals = nullptr;
  IPageEvents* events_ = nullptr;
  bool m_bUpdate = false;
  int16_t m_nVisibleTabIndex = 1;
  int16_t m_nCurTab = -1;
  Platform::Ui::Hwnd m_ctlLastText = 0;
  int16_t m_nCbNsIndex = 0;
  std::string m_szCbNsText;
  std::vector<std::string> m_aTabOrder;
  int16_t m_nMaxTab = 0;

  friend class PageTestAccess;
};

}  // namespace QUARLO::Veldra::Formulo

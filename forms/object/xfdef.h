// `XFDef`, the form object with its windows: it shows a form (building its page through the form
// builder inside a stand-alone or embedded dialog frame), handles the events of the frame and the
// page, offers the builder its services (command buttons, frames, positions, layout attributes,
// table lists, tooltips), keeps the page laid out when its size changes, and raises its own
// events (EndDialog, Notify, SetClientCtrlFocus, Apply) to the host.
// Not thread-safe: the object, its frame, page and shared state belong to the creating thread;
// the object owns its frame and page and keeps its event receivers without owning them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forms/builder/placement.h"
#include "forms/form_object.h"
#include "forms/label_width.h"
#include "forms/tooltips.h"
#include "forms/windows/frame_events.h"
#include "forms/windows/frame_wrapper.h"
#include "forms/windows/page.h"
#include "forms/windows/page_events.h"
#include "platform/ui/grid_control.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

// The record handed to the host with Notify.
struct EventInfo {
  std::string Name;
  std::string Id;
  std::string Args;
  std::string szUserData0;
  std::string szUserData1;
  int16_t KeyCode = 0;
};

// The host's side of the form object's events, in their declaration order.
class IXFDefEvents {
 public:
  // The dialog ended: -1 when it was accepted, 0 otherwise.
  virtual void EndDialog(int16_t& nResult) = 0;
  // A control or list view event; sender is the control.
  virtual void Notify(Platform::Ui::Window* sender, EventInfo& e) = 0;
  // The focus leaves an embedded form: 1 forward, -1 backward.
  virtual void SetClientCtrlFocus(int16_t nMode) = 0;
  virtual void Apply() = 0;

 protected:
  ~IXFDefEvents() = default;
};

// The scroll bar can be hidden by the runtime text "ShowVScrollBar".
class XFDef : public FormObject {
 public:
  explicit XFDef(Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current());
  ~XFDef() override;

  // ----- Events to the host -----
  void Advise(IXFDefEvents* sink);
  void Unadvise(IXFDefEvents* sink);

  // ----- Public members with windows -----
  [[nodiscard]] bool show() override;
  void SetParent(int32_t window) override;
  void SetEnabled(bool enabled) override;
  void SetVisible(bool visible) override;
  void SetWidth(int32_t width) override;
  void SetHeight(int32_t height) override;
  void SetLeft(int32_t left) override;
  void SetTop(int32_t top) override;
  void SetInputXml(const std::string& source) override;
  void ShowValidationError(const std::string& headline, const std::string& message) override;
  [[nodiscard]] Platform::Ui::Form* PageForm() const override;
  void UpdateCtrlWithEvent(const clsIDInfo& info) override;
  void FocusChildControl(bool on) override;

  // ----- The shown dialog -----
  [[nodiscard]] xmlWin* PageWindow() const { return page_.get(); }
  // The tooltip window of the page's controls while the form shows; null before.
  [[nodiscard]] Platform::Ui::ToolTipWindow* ToolTipWindow() const {
    return clsToolTips ? clsToolTips->Window() : nullptr;
  }
  [[nodiscard]] clsxmlMain* FrameWrapper() const { return frame_.get(); }
  [[nodiscard]] Platform::Ui::WindowSystem& System() const { return system_; }

  // ----- Builder lookups -----
  // One more label; element counter - 1 of ctrl_lbl is made sure to exist, not bold.
  void AddLabelControl(xmlWin& page);
  // The layout attributes of an element (its own, or its group's first layout instance).
  void GetFormatAttributes(const xmlInstance& layout, const std::string& elementName,
                           const std::string& path, const std::string& groupPath, bool grouped,
                           LayoutValues* values, bool* found) const;
  void ReadFormatAttribute(const std::string& elementName, const AttribInfo& attribute,
                           LayoutValues* values) const;

  // ----- Page layout and scrolling -----
  // Frames met while building: whether the record's frame is new; a known one moves the cursor.
  void FindFrame(bool* createFrame, bool* inFrame, int16_t* frameY, PlacementRecord& record);
  // Creates the record's frame as the next ctrl_frm element at the cursor (through the control
  // factory); children start 20 pixels below its top.
  void OpenFrame(int16_t* frameY, xmlWin& page, const xmlInstance& layout, bool& gap,
                 RowState& rowState, PlacementRecord& record, Platform::Ui::Frame** frameControl);
  // Sizes the frame after its children and moves the page's cursor below it.
  void CloseFrame(bool isNew, Platform::Ui::Frame** frameControl, PlacementRecord& record,
                  int16_t* frameY);
  // A position: a plain number (2), "@id[:Left|Right|Top|Bottom offset]" against a control (1),
  // nothing (0; *position untouched).
  int16_t ResolvePosition(const std::string& spec, int16_t defaultAnchor, int32_t* position) const;
  [[nodiscard]] int16_t ContentHeight() const;
  // Lays the shown page, scroll bar, frame and buttons out for a new width or height (pixels).
  bool Relayout(int32_t width, int16_t buttonTop, int16_t height, bool heightChanged);

  // ----- Command buttons and control helpers -----
  bool AddCommandButton(const std::string& name, const std::string& caption,
                        const std::string& command);
  // The field names (or, with "x,FIELDVALUES,field", that field's values) of a table file.
  bool ReadTpdList(const std::string& path, const std::string& spec, std::string* list) const;
  bool LoadTpdFile(Platform::Ui::GridControl& grid, const std::string& path) const;
  void HookGrid(Platform::Ui::Hwnd gridWindow, bool* ok) const;
  // Breaks a long tooltip into lines of about 77 characters joined by "\n"; false for a text
  // that has them already.
  static bool AutoWrapToolTips(std::string* text, int16_t* lastLine);
  // Puts the values of a new instance (a file or text) into the shown page's controls.
  bool RefreshControls(const std::string& xml);
  [[nodiscard]] static bool IsReadOnly(const Platform::Ui::Window& control);

  // ----- List view mode -----
  [[nodiscard]] bool IsListViewMode() const;
  bool ApplyListViewHeader();
  bool ListViewEvent(int16_t code, const std::string& eventName);

  // ----- Conditional reload -----
  void RequestPageReload(const std::string& xadSource, const std::string& xfdSource,
                         const std::string& xfdXPath, const std::string& id, int16_t index);

  // The page tops of the current build (one per page, from page 1) and the client height.
  [[nodiscard]] std::vector<int16_t>& PageTops() { return aPageTop; }
  [[nodiscard]] int32_t ClientHeight() const { return nClientHeight; }

 protected:
  // ----- Frame events -----
  void OnEndDialog();
  void OnDoCmdBtn(int16_t& index);
  void OnEndPrompt(int32_t& answer);
  void OnFrameKeyDown(int16_t& keyCode, int16_t& shift);
  void OnFrameSetCtrlFocus(bool forward);
  void OnSetCurrentTab();
  // ----- Page events -----
  void OnApply();
  void OnCmbClick(int32_t window, const std::string& tag, std::string& value, int16_t& answer);
  void OnDialogClosed();
  void OnPageKeyDown(int16_t& keyCode, int16_t& shift);
  void OnPageSetCtrlFocus(bool forward);
  void OnSetEvent(const std::string& id, const std::string& name, const std::string& args,
                  const std::string& userData, int32_t window);
  void OnSetScrollRange(int16_t tab);
  void OnVScroll(int16_t value);
  void OnLvPreDblClick(const std::string& path, bool& cancel);

  // The accepted flag of the page; saves when it is set and SaveOnOK is.
  bool GetDialogResult();
  void FinishDialog();
  void RaiseEndDialog(int16_t result);
  void RaiseNotify(Platform::Ui::Window* sender, EventInfo& e);
  // Lets a frame wrapper and page go at a safe time (never while their own code runs).
  void Retire();
  void FreeRetired();

  // The spatial-reference mode of show: the GIS platform's spatial-reference dialog alone; its
  // selection goes to OutputXml.
  void ShowSpatialReferenceDialog();

  // ----- The builder (forms/builder) -----
 public:
  // Turns the form definition into the page's tabs and controls, the frame's caption, size,
  // position and command buttons. False without a form definition or when it yields no
  // elements (status 2).
  bool BuildForm(xmlWin& page);
  // The steps of BuildForm, in order (build_form.cc); FormBuild is what they share.
  struct FormBuild;
  // The header's command bar; false when it gives no OK-like button (OK and Cancel are added).
  [[nodiscard]] bool AddCommandBarButtons(const Platform::Xml::Node& header);
  // The caption, size and position the header asks for.
  void ReadFormHeader(FormBuild& build);
  // One page per tab index of the __TAB__ elements, headed by the first heading given.
  void MakeFormPages(FormBuild& build);
  // The list view or tree view of a list or tree display, and each page's visible controls.
  void ShowListAndTree(FormBuild& build);
  // The tabs no element went on are removed; a rebuild selects the tab it left.
  void KeepUsedTabs(FormBuild& build);
  // The dialog's size from the content (when none is given) and its start position.
  void SizeAndPlaceDialog(FormBuild& build);
  // The tab strip, the scroll bar (when the content is taller) and the controls' frame.
  void FitPageAndScrollBar(FormBuild& build);
  // The command buttons in a row at the bottom right, Apply added when asked.
  void PlaceCommandButtons(FormBuild& build);
  // The separator lines, the read-only dialog's disabled buttons and the OK caption.
  void FinishCommandRow(FormBuild& build);
  // The control factory: one control for an element or attribute (modes 0 ordinary, 1 group
  // entry row, -255 group selector, -254 frame).
  void CreateElementControl(const std::string& name, const xmlInstance& layout, xmlWin& page,
                            int16_t mode, const std::string& parents, const std::string& trueParent,
                            bool& gap, RowState& rowState, PlacementRecord& record);
  // The steps of CreateElementControl, in order (control_factory.cc); ElementBuild is what they
  // share.
  struct ElementBuild;
  // The description label and the element's control by its class (a text box for the rest).
  void MakeElementControl(ElementBuild& build);
  // A text or memo box; a picker in its list value gives it a companion (DIR and PRJ pickers
  // make it a combo box).
  void MakeTextControl(ElementBuild& build);
  // Colours, font, enabled, tab index and container every control starts with.
  void SetStandardLook(ElementBuild& build);
  // The plus and minus buttons of an editable group's selector.
  void AddGroupEntryButtons(ElementBuild& build);
  // The element's _ID_, by which scripts reach its control.
  void RegisterElementId(ElementBuild& build);
  // The control's Tag: what the page reads back of the element.
  void SetElementTag(ElementBuild& build);
  // Locked on a read-only form or a read-only group row; the control joins the page's group.
  void LockAndRegister(ElementBuild& build);
  // A constant is locked; a computed value (date, time, environment variable) is filled in.
  void SetComputedValue(ElementBuild& build);
  // The long description as the control's tooltip.
  void AddElementTooltip(ElementBuild& build);
  // The description label's caption and width, and the unit label.
  void MakeDescriptionLabels(ElementBuild& build);
  // The control, its companions and labels placed on the page.
  void PlaceElementControl(ElementBuild& build);
  void ApplyElementLayout(ElementBuild& build, std::string* position);
  void PlaceCompanions(ElementBuild& build);
  void AlignLabels(ElementBuild& build, std::string position);
  void MoveIntoFrame(ElementBuild& build);
  // The tab order after the control and the widest right edge.
  void FinishElementPlacement(ElementBuild& build);
  // What the attribute definition makes of an element before its control exists: its rule
  // (without a list-style token), help topic, value kind, control class and list value.
  struct ElementClass {
    std::string rule;
    std::string help;
    std::string listValue;
    int32_t kind = 0;  // kKindString
    int32_t cls = 0;   // kCtrlTextBox
  };
  [[nodiscard]] ElementClass ClassifyElement(const std::string& name, const std::string& parents,
                                             const std::string& trueParent, int16_t mode) const;
  // True when a control made for the element on an earlier page serves this page too (the page
  // is added to its pages); makes the page's visibility group.
  bool ReuseEarlierPageControl(const std::string& name, const std::string& parents,
                               int32_t pageNumber);
  // A decoration name ("__LINE__" 0 .. "__COMMAND__" 5, any case): the row state gets its kind,
  // text and node.
  bool IsSpecialNode(const std::string& name, const Platform::Xml::Node& node,
                     RowState& rowState) const;
  // The label or command button of a heading, text or command decoration; every decoration may
  // move the cursor.
  void AddSpecialControl(const std::string& name, const xmlInstance& layout, xmlWin& page,
                         RowState& rowState, bool useTop, PlacementRecord& record);
  // The value of the layout instance's attribute record of that exact name.
  static bool GetAttribValue(const xmlInstance& layout, const std::string& name,
                             std::string* value);
  // The page and frame context of a form-definition element and its ancestor path.
  void GetPlacementContext(const Platform::Xml::Node& node, PlacementRecord& record,
                           std::string* path);
  // True when the record's page differs from the current one (which it then becomes).
  static bool TrackPage(int16_t& currentPage, const PlacementRecord& record,
                        std::vector<std::string>& headings, int16_t& highestPage);
  // Measures every description of a column before the controls are made.
  void MeasureLabels(const xmlInstance& layout);
  // Whether an element or attribute of the form definition is found in the edited instance.
  [[nodiscard]] bool IsDefinedElement(const std::string& name, const Platform::Xml::Node& node,
                                      const std::string& path);
  // Places one value (0 left, 1 top, 2 width, 3 height, pixels) on a control and its label.
  void ApplyPlacement(Platform::Ui::Window* label, Platform::Ui::Window& control,
                      const std::string& value, int16_t& labelWidth, int32_t index,
                      int32_t ctrlClass, const std::string& parents, bool groupMode, int32_t flags,
                      bool* applied);
  [[nodiscard]] static int32_t PowerOfTwo(int16_t n);
  // Fills a combo or list box from a list value: ranges, file lists, the recent-entry caches and
  // plain lists of shown and stored texts.
  void FillListControl(Platform::Ui::Window& control, const std::string& listValue, int32_t kind);
  // A meta-attribute of the element (name + meta word) from the attribute definition.
  bool GetMetaAttrib(const std::string& key, const std::string& parents,
                     const std::string& trueParent, bool groupMode, std::string* value) const;
  // A meta-attribute that a repeated group's element carries itself, by the group's path.
  bool GroupElementAttrib(const std::string& key, const std::string& groupPath,
                          std::string* value) const;
  // The per-language key first (German, French, Arabic users), then the plain key.
  bool GetLocalizedMetaAttrib(const std::string& name, const std::string& meta,
                              const std::string& parents, const std::string& trueParent,
                              bool groupMode, std::string* value) const;
  // The walk over the form definition's elements: controls for the elements and attributes the
  // instance has, decorations, frames and repeated groups; the pages used and the lowest y.
  void BuildElements(xmlWin& page, xmlInstance& layout, bool hasPages,
                     std::vector<std::string>* usedHeadings, int16_t* lowestY);
  // The state of one element walk and its steps (element_walk.cc).
  struct ElementWalk;
  // The list view of a list-mode form (mode 1: the kept header, 2: the host's list texts); true
  // when the list view took the form definition.
  bool BuildListDisplay(xmlWin& page, int mode);
  // The column key of every ordinary element (never a group path).
  static constexpr const char* kCommonColumnKey = "#FORM#";

 protected:
  class FrameRelay;
  class PageRelay;
  // The receivers of the frame's and the page's events.
  [[nodiscard]] IFrameEvents* FrameSink() const;
  [[nodiscard]] IPageEvents* PageSink() const;

  Platform::Ui::WindowSystem& system_;
  std::unique_ptr<FrameRelay> frameRelay_;
  std::unique_ptr<PageRelay> pageRelay_;
  std::unique_ptr<clsxmlMain> frame_;
  std::shared_ptr<xmlWin> page_;
  std::vector<std::unique_ptr<clsxmlMain>> retiredFrames_;
  std::vector<std::shared_ptr<xmlWin>> retiredPages_;
  std::vector<std::unique_ptr<clssGlobals_>> retiredGlobals_;
  int32_t busy_ = 0;  // depth of calls that may still use a frame or page being let go
  std::vector<IXFDefEvents*> sinks_;
  std::unique_ptr<clsTT> clsToolTips;
  std::unique_ptr<clsxfdfrmt> clsColumnWidths;

  // Builder state kept by the form object.
  int16_t nTabIndex = 0;
  std::vector<int16_t> aPageTop;
  bool bFramesUsed = false;
  // Every frame opened in this build: "frame number:y to resume at", and its ctrl_frm element.
  std::vector<std::string> frames_;
  std::vector<int16_t> frameElements_;
  std::string szDecimalSep;
  std::string szListHeaderXml;
  std::string szListSelection;
  int16_t nListIndex = -1;
  int16_t nLastTabIndex = 0;
  std::string szLastTabCaption;
  double nLastLeft = 0;
  double nLastTop = 0;
  int32_t nClientHeight = 0;
  bool savedChangedFlag = false;
  bool savedAllowPopups = false;
};

}  // namespace QUARLO::Veldra::Formulo

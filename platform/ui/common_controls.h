// The common controls the form engine uses: tab strip, report-style list view with its image
// list, tree view, month calendar and the tooltip window. Not thread-safe: owned by their form
// (the tooltip window by its creator), used on the thread of the window system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace QUARLO::Veldra::Platform::Ui {

// ----- Tab strip -----
struct Tab {
  std::string caption;
  std::string key;
  std::string tag;
};

// Tabs are numbered from 1; an index outside 1..TabCount throws UiError 35600.
class TabStrip : public Window {
 public:
  explicit TabStrip(Form& form);
  [[nodiscard]] int32_t TabCount() const { return static_cast<int32_t>(tabs_.size()); }
  [[nodiscard]] Tab& TabAt(int32_t index);
  [[nodiscard]] const Tab& TabAt(int32_t index) const;
  // Adds a tab at `index` (0: at the end); the first tab added becomes the selected one. The
  // reference is valid until the next tab is added or removed.
  Tab& AddTab(int32_t index, const std::string& key, const std::string& caption);
  void RemoveTab(int32_t index);
  void ClearTabs();
  // The selected tab (0 when there are none).
  [[nodiscard]] int32_t SelectedIndex() const { return selected_; }
  // Selects a tab; raises Click when the selection changes.
  void SelectTab(int32_t index);
  // The tab whose header holds the client point (0 for none), and the header height in pixels.
  [[nodiscard]] int32_t TabAtPoint(PointPx at) const;
  [[nodiscard]] int32_t HeaderHeight() const;
  // Header rectangles of the tabs in client pixels.
  [[nodiscard]] std::vector<RectPx> TabRects() const;
  [[nodiscard]] bool CanTakeFocus() const override { return true; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  // Click comes from choosing a tab, on the button's press.
  void OnMouseUp(int16_t, int16_t, PointPx) override {}
  void OnKeyDown(int vk, int16_t shift) override;

 private:
  void CheckIndex(int32_t index) const;
  std::vector<Tab> tabs_;
  int32_t selected_ = 0;
};

// ----- Image list -----
// A windowless list of pictures (ImageWidth x ImageHeight, 16 x 16 by default) numbered from 1.
class ImageList : public Window {
 public:
  explicit ImageList(Form& form);
  [[nodiscard]] int32_t ImageWidth() const { return imageWidth_; }
  [[nodiscard]] int32_t ImageHeight() const { return imageHeight_; }
  void SetImageSize(int32_t width, int32_t height);
  // Adds a picture at `index` (0: at the end); answers its index.
  int32_t AddImage(int32_t index, const std::string& key, Picture picture);
  [[nodiscard]] int32_t ImageCount() const { return static_cast<int32_t>(images_.size()); }
  // The picture at a 1-based index; nullptr outside the list.
  [[nodiscard]] Picture ImageAt(int32_t index) const;
  void ClearImages() { images_.clear(); }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;

 private:
  struct Entry {
    std::string key;
    Picture picture;
  };
  int32_t imageWidth_ = 16;
  int32_t imageHeight_ = 16;
  std::vector<Entry> images_;
};

// ----- List view -----
struct ColumnHeader {
  std::string text;
  std::string key;
  int32_t width = 1440;  // twips
};
struct ListItem {
  std::string text;
  std::string key;
  std::vector<std::string> subItems;  // column 2 on
  int32_t icon = 0;                   // 1-based picture of the image list, 0 none
  int32_t smallIcon = 0;
  std::string tag;
  bool selected = false;
};

// A report-style list view. Items and columns are numbered from 1.
class ListView : public Window {
 public:
  explicit ListView(Form& form);
  // Columns.
  ColumnHeader& AddColumn(int32_t index, const std::string& key, const std::string& text,
                          int32_t widthTwips);
  [[nodiscard]] int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  [[nodiscard]] ColumnHeader& Column(int32_t index);
  void ClearColumns() { columns_.clear(); }
  // Items. AddItem puts the item at `index` (0: at the end), or in its sorted place while Sorted
  // is on; the reference is valid until the next item is added or removed.
  ListItem& AddItem(int32_t index, const std::string& key, const std::string& text,
                    int32_t icon = 0, int32_t smallIcon = 0);
  [[nodiscard]] int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  [[nodiscard]] ListItem& Item(int32_t index);
  [[nodiscard]] const ListItem& Item(int32_t index) const;
  void RemoveItem(int32_t index);
  void ClearItems();
  // The text of column `column` (1 = the item's own text) of an item.
  [[nodiscard]] std::string SubItem(int32_t item, int32_t column) const;
  void SetSubItem(int32_t item, int32_t column, const std::string& text);
  // The selected item (0 for none); selecting by code raises no event.
  [[nodiscard]] int32_t SelectedIndex() const;
  void SetSelectedIndex(int32_t index);
  // Sorting by the text of column SortKey + 1, ascending (SortOrder 0) or descending (1), letter
  // case ignored, whenever Sorted is on.
  [[nodiscard]] bool Sorted() const { return sorted_; }
  void SetSorted(bool on);
  [[nodiscard]] int32_t SortKey() const { return sortKey_; }
  void SetSortKey(int32_t key);
  [[nodiscard]] int32_t SortOrder() const { return sortOrder_; }
  void SetSortOrder(int32_t order);
  void SetSmallIcons(ImageList* images) { smallIcons_ = images; }
  [[nodiscard]] ImageList* SmallIcons() const { return smallIcons_; }
  void SetIcons(ImageList* images) { icons_ = images; }
  [[nodiscard]] ImageList* Icons() const { return icons_; }
  [[nodiscard]] bool FullRowSelect() const { return fullRowSelect_; }
  void SetFullRowSelect(bool on) { fullRowSelect_ = on; }
  [[nodiscard]] bool GridLines() const { return gridLines_; }
  void SetGridLines(bool on) { gridLines_ = on; }
  // The item under a point given in twips of the control (0 for none), and under client pixels.
  [[nodiscard]] int32_t HitTest(double xTwips, double yTwips) const;
  [[nodiscard]] int32_t ItemAtPoint(PointPx at) const;
  [[nodiscard]] int32_t HeaderHeight() const;
  [[nodiscard]] int32_t RowHeight() const;
  [[nodiscard]] int32_t TopIndex() const { return topIndex_; }
  [[nodiscard]] bool CanTakeFocus() const override { return true; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  void OnMouseUp(int16_t button, int16_t shift, PointPx at) override;
  void OnDoubleClick(int16_t button, int16_t shift, PointPx at) override;
  void OnKeyDown(int vk, int16_t shift) override;

 private:
  void CheckItem(int32_t index) const;
  void SelectByUser(int32_t index);
  void SortItems();
  [[nodiscard]] std::string SortText(const ListItem& item) const;
  [[nodiscard]] bool Before(const ListItem& a, const ListItem& b) const;
  void EnsureVisible(int32_t index);
  std::vector<ColumnHeader> columns_;
  std::vector<ListItem> items_;
  bool sorted_ = false;
  int32_t sortKey_ = 0;
  int32_t sortOrder_ = 0;
  bool fullRowSelect_ = true;
  bool gridLines_ = false;
  ImageList* smallIcons_ = nullptr;
  ImageList* icons_ = nullptr;
  int32_t topIndex_ = 1;
};

// ----- Tree view -----
struct TreeNode {
  int32_t id = 0;
  std::string text;
  std::string key;
  Colour foreColor = SystemColour(kColorWindowText);
  bool expanded = false;
  int32_t parent = 0;  // 0 for a root
  std::vector<int32_t> children;
};

// A tree view; nodes are known by ids that stay valid until the node is removed.
class TreeView : public Window {
 public:
  static constexpr int32_t kFirst = 0;
  static constexpr int32_t kLast = 1;
  static constexpr int32_t kNext = 2;
  static constexpr int32_t kPrevious = 3;
  static constexpr int32_t kChild = 4;

  explicit TreeView(Form& form);
  // Adds a node relative to another (0: a root at the end) as its child, first or last sibling,
  // next or previous sibling. Answers the new node's id.
  int32_t AddNode(int32_t relative, int32_t relationship, const std::string& key,
                  const std::string& text);
  [[nodiscard]] TreeNode& Node(int32_t id);
  [[nodiscard]] const TreeNode& Node(int32_t id) const;
  [[nodiscard]] bool HasNode(int32_t id) const;
  [[nodiscard]] int32_t NodeCount() const { return static_cast<int32_t>(nodes_.size()); }
  [[nodiscard]] const std::vector<int32_t>& Roots() const { return roots_; }
  void ClearNodes();
  void SetExpanded(int32_t id, bool expanded);
  [[nodiscard]] int32_t SelectedNode() const { return selected_; }
  void SetSelectedNode(int32_t id);
  // The nodes shown, top to bottom, with their depth.
  [[nodiscard]] std::vector<std::pair<int32_t, int32_t>> VisibleNodes() const;
  [[nodiscard]] int32_t RowHeight() const;
  [[nodiscard]] int32_t Indentation() const { return indentation_; }
  [[nodiscard]] bool CanTakeFocus() const override { return true; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  void OnDoubleClick(int16_t button, int16_t shift, PointPx at) override;
  void OnKeyDown(int vk, int16_t shift) override;

 private:
  std::vector<int32_t>& SiblingsOf(int32_t id);
  void SelectByUser(int32_t id);
  std::vector<TreeNode> nodes_;  // by id - 1; removed nodes have id 0
  std::vector<int32_t> roots_;
  int32_t selected_ = 0;
  int32_t indentation_ = 19;
};

// ----- Month calendar -----
// A month calendar: the shown month follows Value; clicking a day selects it and raises DateClick.
class MonthView : public Window {
 public:
  explicit MonthView(Form& form);
  [[nodiscard]] const Date& Value() const { return value_; }
  void SetValue(const Date& date);
  // The client rectangle of a day of the shown month (empty for another month's day).
  [[nodiscard]] RectPx DayRect(int32_t day) const;
  // The day under a client point (0 for none).
  [[nodiscard]] int32_t DayAtPoint(PointPx at) const;
  [[nodiscard]] bool CanTakeFocus() const override { return true; }

  // Calendar arithmetic.
  [[nodiscard]] static int32_t DaysInMonth(int32_t year, int32_t month);
  // 0 Sunday .. 6 Saturday.
  [[nodiscard]] static int32_t WeekDay(const Date& date);

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  // A calendar raises DateClick, not Click.
  void OnMouseUp(int16_t, int16_t, PointPx) override {}
  void OnKeyDown(int vk, int16_t shift) override;

 private:
  void ClickDay(const Date& date);
  Date value_;
};

// ----- Tooltip window -----
// A tooltip window (class "tooltips_class32"): one tool per window, whose text pops up while the
// mouse rests on that window.
class ToolTipWindow : public Window {
 public:
  static constexpr uint32_t kIdIsHwnd = 0x0001;  // TTF_IDISHWND
  static constexpr uint32_t kSubclass = 0x0010;  // TTF_SUBCLASS
  static constexpr int32_t kAutoPop = 2;         // TTDT_AUTOPOP
  static constexpr int32_t kInitial = 3;         // TTDT_INITIAL

  struct Tool {
    Hwnd window = 0;
    uintptr_t id = 0;
    uint32_t flags = 0;
    std::string text;
  };

  // A tooltip window belonging to a form (the owner's window is its owner).
  explicit ToolTipWindow(Form& owner);
  ~ToolTipWindow() override;
  // Adds a tool for a window; false when the window has one already (TTM_ADDTOOL).
  bool AddTool(Hwnd window, uint32_t flags, const std::string& text);
  // Replaces a tool's text; false when the window has none (TTM_UPDATETIPTEXT).
  bool UpdateTipText(Hwnd window, const std::string& text);
  // The tool of a window; nullptr when there is none.
  [[nodiscard]] const Tool* FindTool(Hwnd window) const;
  // The tool at a position, as TTM_ENUMTOOLS gives it; nullptr outside 0..ToolCount-1.
  [[nodiscard]] const Tool* EnumTool(int32_t position) const;
  [[nodiscard]] int32_t ToolCount() const { return static_cast<int32_t>(tools_.size()); }
  void SetMaxTipWidth(int32_t pixels) { maxTipWidth_ = pixels; }
  [[nodiscard]] int32_t MaxTipWidth() const { return maxTipWidth_; }
  // Sets the initial delay or the time a tip stays (milliseconds).
  void SetDelayTime(int32_t which, int32_t milliseconds);
  [[nodiscard]] int32_t DelayTime(int32_t which) const;
  // The tool shown now (0 when no tip shows) and its text.
  [[nodiscard]] Hwnd ShownFor() const { return shownFor_; }
  // Shows the tip of the window's tool below the point (screen pixels); hides it for a window
  // without a tool. Called by the window system when the mouse rests on a window.
  void PopFor(Hwnd window, PointPx screenPoint);
  void Pop();
  [[nodiscard]] std::string WindowText() const override;

 protected:
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;

 private:
  std::vector<Tool> tools_;
  int32_t maxTipWidth_ = -1;
  int32_t initialDelay_ = 500;
  int32_t autoPop_ = 5000;
  Hwnd shownFor_ = 0;
};

}  // namespace QUARLO::Veldra::Platform::Ui

/*
 * Implements the state, hit testing and input handling of a tab strip, image list, list view, tree
 * view, month calendar and tooltip on top of Window. Mouse and key handlers turn pixels or keys
 * into an index, node id or date, update the stored state, call Invalidate and, for a user's
 * choice, raise an event. Tabs, images, columns and items are numbered from 1; adding at 0
 * appends, and 0 as a result means none. Geometry helpers such as HeaderHeight, RowHeight and
 * DayRect are shared by the handlers, so a layout change moves the hit areas with it.
 */
#include "platform/ui/common_controls.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

[[noreturn]] void OutOfBounds() { throw UiError(35600, "Index out of bounds"); }

// Compares byte by byte after lower-casing, giving -1, 0 or 1. When one string is a prefix of the
// other the shorter sorts first, so "ab" comes before "ABC".
int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 may be.
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// ===== TabStrip =====

TabStrip::TabStrip(Form& form)
    : Window(Kind::kTabStrip, &form, form.System(), "TabStrip20WndClass", true) {
  bounds_ = RectPx{0, 0, 240, 160};
}

void TabStrip::CheckIndex(int32_t index) const {
  if (index < 1 || index > TabCount()) OutOfBounds();
}

Tab& TabStrip::TabAt(int32_t index) {
  CheckIndex(index);
  return tabs_[static_cast<size_t>(index) - 1];
}

const Tab& TabStrip::TabAt(int32_t index) const {
  CheckIndex(index);
  return tabs_[static_cast<size_t>(index) - 1];
}

// Accepts 0 to append, or a position from 1 to TabCount() + 1. The returned reference points into
// tabs_, so don't hold it across a later add or removal.
Tab& TabStrip::AddTab(int32_t index, const std::string& key, const std::string& caption) {
  if (index < 0 || index > TabCount() + 1) OutOfBounds();
  const int32_t at = index == 0 ? TabCount() + 1 : index;
  tabs_.insert(tabs_.begin() + (at - 1), Tab{caption, key, ""});
  // Keeps the same tab selected when the new one lands at or before it: with tab 2 selected, an
  // insert at 1 makes it tab 3. The first tab added to an empty strip becomes selected. Neither
  // case raises a click.
  if (selected_ >= at) ++selected_;
  if (selected_ == 0) selected_ = 1;
  Invalidate();
  return tabs_[static_cast<size_t>(at) - 1];
}

void TabStrip::RemoveTab(int32_t index) {
  CheckIndex(index);
  tabs_.erase(tabs_.begin() + (index - 1));
  if (selected_ == index) {
    // The tab that moves into the gap takes the selection, or the new last one if the end was
    // removed: of three tabs, removing selected tab 3 selects 2, while removing selected tab 2
    // keeps index 2, formerly tab 3. An empty strip gets 0.
    selected_ = TabCount() > 0 ? std::min(index, TabCount()) : 0;
  } else if (selected_ > index) {
    --selected_;
  }
  Invalidate();
}

void TabStrip::ClearTabs() {
  tabs_.clear();
  selected_ = 0;
  Invalidate();
}

// Raises a click only when the selection changes, and after selected_ is set, so a handler already
// sees the new tab. OnMouseDown does not go through here and also raises a click for the tab
// already selected.
void TabStrip::SelectTab(int32_t index) {
  CheckIndex(index);
  if (index == selected_) return;
  selected_ = index;
  Invalidate();
  Raise(Ev::kClick);
}

int32_t TabStrip::HeaderHeight() const { return LineHeight(font_) + 8; }

// Lays the tabs out left to right from x = 2, measuring each caption without its mnemonic marker.
// A caption 50 pixels wide gives a 64 pixel tab; one of 20 would give 34 and is widened to 40.
std::vector<RectPx> TabStrip::TabRects() const {
  std::vector<RectPx> rects;
  int32_t x = 2;
  const int32_t height = HeaderHeight();
  for (const Tab& tab : tabs_) {
    const int32_t width = std::max(40, MeasureText(font_, StripMnemonic(tab.caption).text).cx + 14);
    rects.push_back(RectPx{x, 2, x + width, height});
    x += width;
  }
  return rects;
}

int32_t TabStrip::TabAtPoint(PointPx at) const {
  const std::vector<RectPx> rects = TabRects();
  for (size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].Contains(at)) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

void TabStrip::CopyDesign(const Window& from) { Window::CopyDesign(from); }

std::unique_ptr<Window> TabStrip::CreateSame(Form& form) const {
  return std::make_unique<TabStrip>(form);
}

void TabStrip::OnMouseDown(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  const int32_t index = TabAtPoint(at);
  if (index == 0) return;
  selected_ = index;
  Invalidate();
  Raise(Ev::kClick);
}

void TabStrip::OnKeyDown(int vk, int16_t shift) {
  // Also protects the modulo arithmetic below from a zero count.
  if (TabCount() == 0) return;
  int32_t next = selected_;
  if (vk == Vk::kLeft) next = std::max(1, selected_ - 1);
  if (vk == Vk::kRight) next = std::min(TabCount(), selected_ + 1);
  if (vk == Vk::kTab && (shift & kCtrlMask) != 0) {
    // Ctrl+Tab wraps round at both ends, unlike the arrow keys. With three tabs, going back from
    // tab 1 gives (1 + 3 - 2) % 3 + 1 = 3, and going forward from tab 3 gives 3 % 3 + 1 = 1.
    next = (shift & kShiftMask) != 0 ? (selected_ + TabCount() - 2) % TabCount() + 1
                                     : selected_ % TabCount() + 1;
  }
  if (next != selected_) SelectTab(next);
}

// ===== ImageList =====

ImageList::ImageList(Form& form) : Window(Kind::kImageList, &form, form.System(), "", false) {
  visible_ = false;
  tabStop_ = false;
}

void ImageList::SetImageSize(int32_t width, int32_t height) {
  imageWidth_ = std::max(1, width);
  imageHeight_ = std::max(1, height);
}

// Returns the position the image ended up at, which tells a caller passing 0 where it was
// appended. Inserting in the middle shifts the later images up by one, so indexes held elsewhere
// then mean other images.
int32_t ImageList::AddImage(int32_t index, const std::string& key, Picture picture) {
  if (index < 0 || index > ImageCount() + 1) OutOfBounds();
  const int32_t at = index == 0 ? ImageCount() + 1 : index;
  images_.insert(images_.begin() + (at - 1), Entry{key, std::move(picture)});
  return at;
}

// Answers a null picture for an index out of range instead of throwing as TabAt and Item do, so
// callers must check the result.
Picture ImageList::ImageAt(int32_t index) const {
  if (index < 1 || index > ImageCount()) return nullptr;
  return images_[static_cast<size_t>(index) - 1].picture;
}

void ImageList::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  // The cast is unchecked: the source must be an ImageList. The same holds for the other
  // CopyDesign overrides that read fields of their own type.
  const auto& source = static_cast<const ImageList&>(from);
  imageWidth_ = source.imageWidth_;
  imageHeight_ = source.imageHeight_;
  images_ = source.images_;
}

std::unique_ptr<Window> ImageList::CreateSame(Form& form) const {
  return std::make_unique<ImageList>(form);
}

// ===== ListView =====

ListView::ListView(Form& form)
    : Window(Kind::kListView, &form, form.System(), "ListView20WndClass", true) {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  bounds_ = RectPx{0, 0, 240, 150};
}

ColumnHeader& ListView::AddColumn(int32_t index, const std::string& key, const std::string& text,
                                  int32_t widthTwips) {
  if (index < 0 || index > ColumnCount() + 1) OutOfBounds();
  const int32_t at = index == 0 ? ColumnCount() + 1 : index;
  columns_.insert(columns_.begin() + (at - 1), ColumnHeader{text, key, std::max(0, widthTwips)});
  Invalidate();
  return columns_[static_cast<size_t>(at) - 1];
}

ColumnHeader& ListView::Column(int32_t index) {
  if (index < 1 || index > ColumnCount()) OutOfBounds();
  return columns_[static_cast<size_t>(index) - 1];
}

void ListView::CheckItem(int32_t index) const {
  if (index < 1 || index > ItemCount()) OutOfBounds();
}

// The index is range-checked even when the list is sorted, although the position is then chosen by
// sort order and not by index. The returned reference points into items_ and must not outlive a
// later insert, removal or sort.
ListItem& ListView::AddItem(int32_t index, const std::string& key, const std::string& text,
                            int32_t icon, int32_t smallIcon) {
  if (index < 0 || index > ItemCount() + 1) OutOfBounds();
  ListItem item;
  item.text = text;
  item.key = key;
  item.icon = icon;
  item.smallIcon = smallIcon;
  auto at = index == 0 ? items_.end() : items_.begin() + (index - 1);
  if (sorted_) {
    // A sorted list keeps its order: the item goes after the equal ones.
    at = std::upper_bound(items_.begin(), items_.end(), item,
                          [this](const ListItem& a, const ListItem& b) { return Before(a, b); });
  }
  at = items_.insert(at, item);
  Invalidate();
  return *at;
}

ListItem& ListView::Item(int32_t index) {
  CheckItem(index);
  return items_[static_cast<size_t>(index) - 1];
}

const ListItem& ListView::Item(int32_t index) const {
  CheckItem(index);
  return items_[static_cast<size_t>(index) - 1];
}

void ListView::RemoveItem(int32_t index) {
  CheckItem(index);
  items_.erase(items_.begin() + (index - 1));
  // Pulls the first shown row back when the list has become shorter than it. The inner max keeps
  // the upper bound at 1 for an empty list, since clamp needs its low bound not to exceed its high
  // one.
  topIndex_ = std::clamp(topIndex_, 1, std::max(1, ItemCount()));
  Invalidate();
}

void ListView::ClearItems() {
  items_.clear();
  topIndex_ = 1;
  Invalidate();
}

// Column 1, or anything lower, is the item's own text; column 2 maps to subItems[0]. A sub-item
// that was never set reads as an empty string, while a bad item index throws.
std::string ListView::SubItem(int32_t item, int32_t column) const {
  const ListItem& entry = Item(item);
  if (column <= 1) return entry.text;
  const auto at = static_cast<size_t>(column) - 2;
  return at < entry.subItems.size() ? entry.subItems[at] : std::string();
}

void ListView::SetSubItem(int32_t item, int32_t column, const std::string& text) {
  ListItem& entry = Item(item);
  if (column <= 1) {
    entry.text = text;
  } else {
    const auto at = static_cast<size_t>(column) - 2;
    // Grows the row as needed, leaving empty strings in between: setting column 4 on a fresh item
    // creates three entries and fills the last.
    if (entry.subItems.size() <= at) entry.subItems.resize(at + 1);
    entry.subItems[at] = text;
  }
  // Sorting may move the row just edited, so the caller's item index can mean another row
  // afterwards, and entry must not be used past this point.
  if (sorted_) SortItems();
  Invalidate();
}

int32_t ListView::SelectedIndex() const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].selected) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

// Passing 0 clears the selection. The index is checked before the old selection is dropped, so a
// bad one throws with nothing changed. No event is raised, in contrast to SelectByUser.
void ListView::SetSelectedIndex(int32_t index) {
  if (index != 0) CheckItem(index);
  for (ListItem& item : items_) item.selected = false;
  if (index != 0) {
    items_[static_cast<size_t>(index) - 1].selected = true;
    EnsureVisible(index);
  }
  Invalidate();
}

// Switching sorting off leaves the items in their current order; the order before sorting is not
// kept.
void ListView::SetSorted(bool on) {
  sorted_ = on;
  if (on) SortItems();
}

void ListView::SetSortKey(int32_t key) {
  sortKey_ = std::max(0, key);
  if (sorted_) SortItems();
}

void ListView::SetSortOrder(int32_t order) {
  sortOrder_ = order == 1 ? 1 : 0;
  if (sorted_) SortItems();
}

// Sort key 0 compares the item text and key 1 compares column 2, that is subItems[0]. Items
// lacking that sub-item compare as empty and so come first in ascending order.
std::string ListView::SortText(const ListItem& item) const {
  const int32_t column = sortKey_ + 1;
  if (column <= 1) return item.text;
  const auto at = static_cast<size_t>(column) - 2;
  return at < item.subItems.size() ? item.subItems[at] : std::string();
}

// Descending order tests for greater instead of negating the ascending result. Equal items must
// answer false both ways, or the standard sort and search would lack the strict ordering they
// require.
bool ListView::Before(const ListItem& a, const ListItem& b) const {
  const int order = CompareNoCase(SortText(a), SortText(b));
  return sortOrder_ == 1 ? order > 0 : order < 0;
}

void ListView::SortItems() {
  // A stable sort keeps items with equal keys in their present order. The selected flag is part of
  // the item and travels with it, so the selection survives a sort.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const ListItem& a, const ListItem& b) { return Before(a, b); });
  Invalidate();
}

int32_t ListView::HeaderHeight() const { return LineHeight(font_) + 6; }

int32_t ListView::RowHeight() const { return std::max(17, LineHeight(font_) + 3); }

int32_t ListView::ItemAtPoint(PointPx at) const {
  const int32_t header = HeaderHeight();
  if (at.y < header || at.x < 0) return 0;
  // Since topIndex_ counts from 1, the sum is directly an item index. With a line height of 14 the
  // header is 20 and a row 17 pixels, so y = 54 gives 34 / 17 = 2, which is item 3 when topIndex_
  // is 1.
  const int32_t row = (at.y - header) / RowHeight() + topIndex_;
  return row <= ItemCount() ? row : 0;
}

int32_t ListView::HitTest(double xTwips, double yTwips) const {
  return ItemAtPoint(PointPx{TwipsToPixelsRounded(xTwips), TwipsToPixelsRounded(yTwips)});
}

// Scrolls no further than needed. With room for five rows and topIndex_ 1, asking for item 8 sets
// topIndex_ to 4, so that items 4 to 8 show. At least one row is assumed even if the control is
// too low for it.
void ListView::EnsureVisible(int32_t index) {
  const int32_t rows = std::max(1, (ClientSize().cy - HeaderHeight() - 4) / RowHeight());
  if (index < topIndex_) topIndex_ = index;
  if (index >= topIndex_ + rows) topIndex_ = index - rows + 1;
}

// Shared end of mouse and keyboard selection. The index must already be valid, as it is used
// unchecked. State is updated before the item click is raised, so the handler sees the new
// selection.
void ListView::SelectByUser(int32_t index) {
  for (ListItem& item : items_) item.selected = false;
  items_[static_cast<size_t>(index) - 1].selected = true;
  EnsureVisible(index);
  Invalidate();
  EventArgs e;
  e.kind = Ev::kItemClick;
  e.item = index;
  Raise(e);
}

void ListView::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const ListView&>(from);
  columns_ = source.columns_;
  sorted_ = source.sorted_;
  sortKey_ = source.sortKey_;
  sortOrder_ = source.sortOrder_;
  fullRowSelect_ = source.fullRowSelect_;
  gridLines_ = source.gridLines_;
  smallIcons_ = source.smallIcons_;
  icons_ = source.icons_;
}

std::unique_ptr<Window> ListView::CreateSame(Form& form) const {
  return std::make_unique<ListView>(form);
}

void ListView::OnMouseDown(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  if (at.y < HeaderHeight()) {
    // Walks the right edges of the columns until one lies beyond the point: with widths of 60 and
    // 40 pixels, x = 75 passes the edge at 60 and hits column 2 at 100. A click right of the last
    // column raises nothing.
    int32_t x = 0;
    for (int32_t i = 1; i <= ColumnCount(); ++i) {
      x += TwipsToPixelsRounded(columns_[static_cast<size_t>(i) - 1].width);
      if (at.x < x) {
        EventArgs e;
        e.kind = Ev::kColumnClick;
        e.item = i;
        Raise(e);
        return;
      }
    }
    return;
  }
  const int32_t index = ItemAtPoint(at);
  if (index > 0) SelectByUser(index);
}

void ListView::OnMouseUp(int16_t button, int16_t shift, PointPx at) {
  // Header releases and double clicks are kept from Window's handling, because the header reports
  // itself through the column click of OnMouseDown.
  if (at.y < HeaderHeight()) return;
  Window::OnMouseUp(button, shift, at);
}

void ListView::OnDoubleClick(int16_t button, int16_t shift, PointPx at) {
  if (at.y < HeaderHeight()) return;
  Window::OnDoubleClick(button, shift, at);
}

void ListView::OnKeyDown(int vk, int16_t) {
  if (ItemCount() == 0) return;
  const int32_t current = SelectedIndex();
  // A page is one row less than what fits, so one row stays in view as context, but at least 1 so
  // that the keys still move in a very low control.
  const int32_t page = std::max(1, (ClientSize().cy - HeaderHeight() - 4) / RowHeight() - 1);
  int32_t next = current;
  switch (vk) {
    case Vk::kUp:
      // With nothing selected current is 0, and the max makes Up start at item 1, just as Down
      // does with 0 + 1.
      next = std::max(1, current - 1);
      break;
    case Vk::kDown:
      next = std::min(ItemCount(), current + 1);
      break;
    case Vk::kHome:
      next = 1;
      break;
    case Vk::kEnd:
      next = ItemCount();
      break;
    case Vk::kPrior:
      next = std::max(1, current - page);
      break;
    case Vk::kNext:
      next = std::min(ItemCount(), current + page);
      break;
    default:
      return;
  }
  if (next != current && next > 0) SelectByUser(next);
}

// ===== TreeView =====

TreeView::TreeView(Form& form)
    : Window(Kind::kTreeView, &form, form.System(), "TreeView20WndClass", true) {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  bounds_ = RectPx{0, 0, 200, 200};
}

// An id is the node's position in nodes_ plus 1, which makes lookup a plain index. Removing or
// reordering single entries of nodes_ would break that; the sibling order lives in roots_ and
// children instead.
bool TreeView::HasNode(int32_t id) const {
  return id >= 1 && id <= static_cast<int32_t>(nodes_.size()) &&
         nodes_[static_cast<size_t>(id) - 1].id == id;
}

TreeNode& TreeView::Node(int32_t id) {
  if (!HasNode(id)) throw UiError(35601, "Element not found");
  return nodes_[static_cast<size_t>(id) - 1];
}

const TreeNode& TreeView::Node(int32_t id) const {
  if (!HasNode(id)) throw UiError(35601, "Element not found");
  return nodes_[static_cast<size_t>(id) - 1];
}

std::vector<int32_t>& TreeView::SiblingsOf(int32_t id) {
  const int32_t parent = Node(id).parent;
  return parent == 0 ? roots_ : Node(parent).children;
}

// Appends the node to nodes_ and puts its id into the sibling list that relative and relationship
// select. A relative of 0 makes a last root whatever the relationship. An unknown relative throws
// before anything is stored.
int32_t TreeView::AddNode(int32_t relative, int32_t relationship, const std::string& key,
                          const std::string& text) {
  TreeNode node;
  node.id = static_cast<int32_t>(nodes_.size()) + 1;
  node.key = key;
  node.text = text;
  if (relative == 0) {
    nodes_.push_back(node);
    roots_.push_back(node.id);
  } else if (relationship == kChild) {
    (void)Node(relative);
    node.parent = relative;
    nodes_.push_back(node);
    // The parent is looked up again instead of keeping a reference across push_back, which may
    // relocate the stored nodes.
    Node(relative).children.push_back(node.id);
  } else {
    node.parent = Node(relative).parent;
    nodes_.push_back(node);
    // SiblingsOf finds the list through the new node's own parent, so the node must be stored
    // first. For siblings 1, 2 and new node 3, both kNext to 1 and kPrevious to 2 give 1, 3, 2.
    std::vector<int32_t>& siblings = SiblingsOf(node.id);
    auto at = std::find(siblings.begin(), siblings.end(), relative);
    switch (relationship) {
      case kFirst:
        siblings.insert(siblings.begin(), node.id);
        break;
      case kNext:
        siblings.insert(at == siblings.end() ? at : at + 1, node.id);
        break;
      case kPrevious:
        siblings.insert(at, node.id);
        break;
      default:
        siblings.push_back(node.id);
        break;
    }
  }
  Invalidate();
  return node.id;
}

// Numbering restarts at 1 afterwards, so an id kept from before the clear may silently name a
// different node.
void TreeView::ClearNodes() {
  nodes_.clear();
  roots_.clear();
  selected_ = 0;
  Invalidate();
}

void TreeView::SetExpanded(int32_t id, bool expanded) {
  Node(id).expanded = expanded;
  Invalidate();
}

void TreeView::SetSelectedNode(int32_t id) {
  if (id != 0) (void)Node(id);
  selected_ = id;
  Invalidate();
}

// Lists the shown nodes from top to bottom with their depth, descending only into expanded ones.
// If roots are 1 and 4, and 1 is expanded with children 2 and 3, the result is (1,0), (2,1),
// (3,1), (4,0).
std::vector<std::pair<int32_t, int32_t>> TreeView::VisibleNodes() const {
  std::vector<std::pair<int32_t, int32_t>> shown;
  std::vector<std::pair<int32_t, int32_t>> stack;
  // Roots and children are pushed in reverse because the stack hands back the last one first.
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    const auto [id, depth] = stack.back();
    stack.pop_back();
    shown.emplace_back(id, depth);
    const TreeNode& node = Node(id);
    if (!node.expanded) continue;
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      stack.emplace_back(*it, depth + 1);
    }
  }
  return shown;
}

int32_t TreeView::RowHeight() const { return LineHeight(font_) + 3; }

void TreeView::SelectByUser(int32_t id) {
  selected_ = id;
  Invalidate();
  EventArgs e;
  e.kind = Ev::kNodeClick;
  e.item = id;
  Raise(e);
}

void TreeView::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  indentation_ = static_cast<const TreeView&>(from).indentation_;
}

std::unique_ptr<Window> TreeView::CreateSame(Form& form) const {
  return std::make_unique<TreeView>(form);
}

void TreeView::OnMouseDown(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  const auto shown = VisibleNodes();
  const int32_t row = (at.y - 2) / RowHeight();
  // The check on y is needed besides the row: integer division rounds towards zero, so y = 1 would
  // otherwise count as row 0.
  if (at.y < 2 || row >= static_cast<int32_t>(shown.size())) return;
  const auto [id, depth] = shown[static_cast<size_t>(row)];
  const int32_t boxLeft = 2 + depth * indentation_;
  // The expander box is as wide as one indentation step: at depth 1 with an indentation of 20 it
  // covers x = 22 to 41. Clicking it toggles without selecting; on a node with no children the
  // same spot selects.
  if (at.x >= boxLeft && at.x < boxLeft + indentation_ && !Node(id).children.empty()) {
    SetExpanded(id, !Node(id).expanded);
    return;
  }
  SelectByUser(id);
}

void TreeView::OnDoubleClick(int16_t button, int16_t shift, PointPx at) {
  const auto shown = VisibleNodes();
  const int32_t row = (at.y - 2) / RowHeight();
  if (button == kLeftButton && row >= 0 && row < static_cast<int32_t>(shown.size())) {
    const int32_t id = shown[static_cast<size_t>(row)].first;
    if (!Node(id).children.empty()) SetExpanded(id, !Node(id).expanded);
  }
  Window::OnDoubleClick(button, shift, at);
}

void TreeView::OnKeyDown(int vk, int16_t) {
  const auto shown = VisibleNodes();
  if (shown.empty()) return;
  int32_t row = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].first == selected_) row = static_cast<int32_t>(i);
  }
  const int32_t last = static_cast<int32_t>(shown.size()) - 1;
  switch (vk) {
    case Vk::kUp:
      row = std::max(0, row - 1);
      break;
    case Vk::kDown:
      row = std::min(last, row + 1);
      break;
    case Vk::kHome:
      row = 0;
      break;
    case Vk::kEnd:
      row = last;
      break;
    // Right and Left expand or collapse the selected node and leave the selection where it is, so
    // they return before the row is applied.
    case Vk::kRight:
      if (selected_ != 0) SetExpanded(selected_, true);
      return;
    case Vk::kLeft:
      if (selected_ != 0) SetExpanded(selected_, false);
      return;
    default:
      return;
  }
  const int32_t id = shown[static_cast<size_t>(row)].first;
  if (id != selected_) SelectByUser(id);
}

// ===== MonthView =====

MonthView::MonthView(Form& form)
    : Window(Kind::kMonthView, &form, form.System(), "SysMonthCal32", true) {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  bounds_ = RectPx{0, 0, 180, 158};
  value_ = form.System().Today();
}

int32_t MonthView::DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    // Century years are leap years only when divisible by 400: 2000 has 29 days in February, 1900
    // has 28.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[std::clamp(month, 1, 12) - 1];
}

// Returns 0 for Sunday to 6 for Saturday; the month must be 1 to 12, as it indexes the table
// unchecked. For year 2000, month 3, day 1 the sum is 2000 + 500 - 20 + 5 + 2 + 1 = 2488, and 2488
// % 7 = 3, a Wednesday.
int32_t MonthView::WeekDay(const Date& date) {
  static constexpr int32_t kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int32_t year = date.year;
  // January and February count with the previous year because the leap day falls after them.
  if (date.month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[date.month - 1] + date.day) % 7;
}

// Rejects a date that does not exist, leaving the old value in place. Setting it from code raises
// no event; ClickDay does.
void MonthView::SetValue(const Date& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > DaysInMonth(date.year, date.month)) {
    throw UiError(380, "Invalid property value");
  }
  value_ = date;
  Invalidate();
}

namespace {
constexpr int32_t kTitleHeight = 22;
constexpr int32_t kWeekHeight = 16;
}  // namespace

RectPx MonthView::DayRect(int32_t day) const {
  if (day < 1 || day > DaysInMonth(value_.year, value_.month)) return RectPx{};
  const SizePx client = ClientSize();
  const int32_t cellWidth = std::max(1, (client.cx - 4) / 7);
  // Six rows always suffice: a 31-day month starting in the last column ends at slot 6 + 30 = 36,
  // below 42.
  const int32_t cellHeight = std::max(1, (client.cy - kTitleHeight - kWeekHeight - 4) / 6);
  const int32_t first = WeekDay(Date{value_.year, value_.month, 1});
  // Slots count from the Sunday of the first row. If the month starts on weekday 3, day 5 has slot
  // 3 + 5 - 1 = 7, the first cell of the second row.
  const int32_t slot = first + day - 1;
  const int32_t left = 2 + (slot % 7) * cellWidth;
  const int32_t top = kTitleHeight + kWeekHeight + 2 + (slot / 7) * cellHeight;
  return RectPx{left, top, left + cellWidth, top + cellHeight};
}

int32_t MonthView::DayAtPoint(PointPx at) const {
  for (int32_t day = 1; day <= DaysInMonth(value_.year, value_.month); ++day) {
    if (DayRect(day).Contains(at)) return day;
  }
  return 0;
}

void MonthView::ClickDay(const Date& date) {
  value_ = date;
  Invalidate();
  EventArgs e;
  e.kind = Ev::kDateClick;
  e.date = date;
  Raise(e);
}

void MonthView::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  value_ = static_cast<const MonthView&>(from).value_;
}

std::unique_ptr<Window> MonthView::CreateSame(Form& form) const {
  return std::make_unique<MonthView>(form);
}

void MonthView::OnMouseDown(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  const SizePx client = ClientSize();
  if (at.y < kTitleHeight) {
    Date shown = value_;
    if (at.x < 24) {
      shown.month -= 1;
      if (shown.month < 1) {
        shown.month = 12;
        shown.year -= 1;
      }
    } else if (at.x >= client.cx - 24) {
      shown.month += 1;
      if (shown.month > 12) {
        shown.month = 1;
        shown.year += 1;
      }
    } else {
      return;
    }
    // The day is cut to the length of the new month, so going back from day 31 of March lands on
    // the last of February. Paging changes value_ itself but raises no date click.
    shown.day = std::min(shown.day, DaysInMonth(shown.year, shown.month));
    value_ = shown;
    Invalidate();
    return;
  }
  const int32_t day = DayAtPoint(at);
  if (day > 0) ClickDay(Date{value_.year, value_.month, day});
}

void MonthView::OnKeyDown(int vk, int16_t) {
  int32_t delta = 0;
  if (vk == Vk::kLeft) delta = -1;
  if (vk == Vk::kRight) delta = 1;
  if (vk == Vk::kUp) delta = -7;
  if (vk == Vk::kDown) delta = 7;
  if (delta == 0) return;
  Date date = value_;
  date.day += delta;
  // Borrows days from the previous month, whose length is added after the month is stepped back: 3
  // January minus 7 gives -4, and -4 + 31 makes 27 December.
  while (date.day < 1) {
    date.month -= 1;
    if (date.month < 1) {
      date.month = 12;
      date.year -= 1;
    }
    date.day += DaysInMonth(date.year, date.month);
  }
  while (date.day > DaysInMonth(date.year, date.month)) {
    // Here the length of the current month must come off before the month advances: 31 January
    // plus 1 is 32, and 32 - 31 gives 1 February.
    date.day -= DaysInMonth(date.year, date.month);
    date.month += 1;
    if (date.month > 12) {
      date.month = 1;
      date.year += 1;
    }
  }
  value_ = date;
  Invalidate();
}

// ===== ToolTipWindow =====

ToolTipWindow::ToolTipWindow(Form& owner)
    : Window(Kind::kToolTip, &owner, owner.System(), "tooltips_class32", true) {
  visible_ = false;
  style_ = Style::kPopup | 0x1;  // TTS_ALWAYSTIP
  exStyle_ = ExStyle::kTopmost;
  backColor_ = SystemColour(kColorInfoBk);
  foreColor_ = SystemColour(kColorInfoText);
  // The handle is created after style and extended style are set, and the window system learns of
  // the tooltip last. The destructor takes the registration back before it hides and destroys the
  // window.
  CreateHandle();
  system_->AddToolTip(this);
}

ToolTipWindow::~ToolTipWindow() {
  system_->RemoveToolTip(this);
  if (visible_) SetVisible(false);
  DestroyHandle();
}

// Holds one tool per window; a second registration is refused and keeps the first text, so use
// UpdateTipText to change it.
bool ToolTipWindow::AddTool(Hwnd window, uint32_t flags, const std::string& text) {
  if (FindTool(window) != nullptr) return false;
  tools_.push_back(Tool{window, static_cast<uintptr_t>(window), flags, text});
  return true;
}

bool ToolTipWindow::UpdateTipText(Hwnd window, const std::string& text) {
  for (Tool& tool : tools_) {
    if (tool.window == window) {
      tool.text = text;
      // text_ is a copy of the tool's text, so a tip now showing for this window has to be updated
      // as well.
      if (shownFor_ == window) text_ = text;
      return true;
    }
  }
  return false;
}

const ToolTipWindow::Tool* ToolTipWindow::FindTool(Hwnd window) const {
  for (const Tool& tool : tools_) {
    if (tool.window == window) return &tool;
  }
  return nullptr;
}

const ToolTipWindow::Tool* ToolTipWindow::EnumTool(int32_t position) const {
  if (position < 0 || position >= ToolCount()) return nullptr;
  return &tools_[static_cast<size_t>(position)];
}

// Selectors other than kAutoPop and kInitial are ignored here and read back as 0 from DelayTime.
void ToolTipWindow::SetDelayTime(int32_t which, int32_t milliseconds) {
  if (which == kAutoPop) autoPop_ = milliseconds;
  if (which == kInitial) initialDelay_ = milliseconds;
}

int32_t ToolTipWindow::DelayTime(int32_t which) const {
  return which == kAutoPop ? autoPop_ : (which == kInitial ? initialDelay_ : 0);
}

// Shows the tip for a window, or hides the current one if the window has no tool or an empty text.
// At screen point (100, 50) a text of 60 by 14 pixels gives a box from (100, 70) to (168, 88).
// Bounds are set before showing, so the tip appears in place.
void ToolTipWindow::PopFor(Hwnd window, PointPx screenPoint) {
  const Tool* tool = FindTool(window);
  if (tool == nullptr || tool->text.empty()) {
    Pop();
    return;
  }
  shownFor_ = window;
  text_ = tool->text;
  const int32_t wrap = maxTipWidth_ > 0 ? maxTipWidth_ : 10000;
  const SizePx size = MeasureWrapped(font_, text_, wrap);
  const int32_t x = screenPoint.x;
  const int32_t y = screenPoint.y + 20;
  SetBounds(RectPx{x, y, x + size.cx + 8, y + size.cy + 4});
  SetVisible(true);
}

void ToolTipWindow::Pop() {
  // Forgetting the window stops a later UpdateTipText from changing text_ while no tip is up.
  shownFor_ = 0;
  if (visible_) SetVisible(false);
}

std::string ToolTipWindow::WindowText() const { return text_; }

// A tooltip cannot be duplicated through this call, unlike the controls above, which create a new
// object of their type on the given form.
std::unique_ptr<Window> ToolTipWindow::CreateSame(Form&) const {
  throw UiError(5, "Invalid procedure call or argument");
}

}  // namespace QUARLO::Veldra::Platform::Ui

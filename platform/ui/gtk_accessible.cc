/*
 * Presents the controls in the window of a GTK drawing area to assistive technology, as ATK
 * objects below the area's accessible object. The area carries a table from control to ATK object;
 * asking for the child count rebuilds it from the window tree, and fetching a child reads that
 * last listing, so the count comes first. An object looks its control up again before it gives a
 * name or states, and reports itself defunct once the control is gone. UpdateAccessibleFocus
 * announces focus changes on the listed objects, and WalkAccessibleTree reads the tree back
 * through the same ATK calls.
 */
#include "platform/ui/gtk_accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <map>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/window.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// ----- One control -----

struct ControlAccessible {
  // Has to stay the first member, because GObject uses a pointer to the object as a pointer to its
  // parent type.
  AtkObject parent;
  WindowSystem* system;  // null once the area let the object go
  Hwnd top;              // the top-level window of the area
  Hwnd hwnd;             // the control's handle; 0 for a windowless control
  const Window* window;  // the control, trusted only while its top-level window still holds it
  gint index;
  gchar* name;  // the texts last handed out (owned)
  gchar* description;
};
struct ControlAccessibleClass {
  AtkObjectClass parent_class;
};

G_DEFINE_TYPE(ControlAccessible, control_accessible, ATK_TYPE_OBJECT)

void CollectAccessibleControls(const Window& window, std::vector<Window*>* out);

Window* ControlWindowOf(AtkObject* object) {
  auto* self = reinterpret_cast<ControlAccessible*>(object);
  if (self->system == nullptr) return nullptr;
  if (self->hwnd != 0) return self->system->FromHandle(self->hwnd);
  // A windowless control has no handle: it counts while its window still lists it.
  Window* top = self->system->FromHandle(self->top);
  if (top == nullptr) return nullptr;
  // The stored window pointer may be stale, so it is compared with the live controls and never
  // followed. The listing leaves out hidden controls, so a windowless control that is hidden
  // counts as gone.
  std::vector<Window*> controls;
  CollectAccessibleControls(*top, &controls);
  for (Window* control : controls) {
    if (control == self->window) return control;
  }
  return nullptr;
}

// A caption as it reads: "&" marks dropped ("&&" stays one "&"), blanks and a closing ":" off.
std::string SpokenCaption(const std::string& caption) {
  std::string text;
  for (size_t i = 0; i < caption.size(); ++i) {
    // Stepping to the next character drops the mark and keeps what follows: "&Name:" ends up as
    // "Name" and "R&&D" as "R&D". An "&" at the very end has nothing to mark and stays.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

bool HasOwnCaption(Kind kind) {
  return kind == Kind::kCommandButton || kind == Kind::kCheckBox || kind == Kind::kLabel ||
         kind == Kind::kFrame;
}

// A control without a caption of its own is named by the label just before it in its form's tab
// order, as the forms runtime pairs a label with the control it gives the focus to.
std::string AccessibleNameOf(Window& control) {
  if (HasOwnCaption(control.GetKind())) return SpokenCaption(control.WindowText());
  Form* form = control.OwnerForm();
  if (form == nullptr) return "";
  const std::vector<Window*>& order = form->TabOrder();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] != &control) continue;
    // Only the direct neighbour counts. In the order label, text box, combo box, the text box
    // takes the label's caption and the combo box gets an empty name.
    if (i > 0 && order[i - 1]->GetKind() == Kind::kLabel && order[i - 1]->IsShown()) {
      return SpokenCaption(order[i - 1]->WindowText());
    }
    break;
  }
  return "";
}

AtkRole AccessibleRoleOf(const Window& control) {
  switch (control.GetKind()) {
    case Kind::kTextBox:
      return static_cast<const TextBox&>(control).PasswordChar().empty() ? ATK_ROLE_TEXT
                                                                         : ATK_ROLE_PASSWORD_TEXT;
    case Kind::kComboBox:
      return ATK_ROLE_COMBO_BOX;
    case Kind::kListBox:
      return ATK_ROLE_LIST;
    case Kind::kCheckBox:
      return ATK_ROLE_CHECK_BOX;
    case Kind::kCommandButton:
      return ATK_ROLE_PUSH_BUTTON;
    case Kind::kLabel:
      return ATK_ROLE_LABEL;
    case Kind::kFrame:
      return ATK_ROLE_PANEL;
    case Kind::kPictureBox:
    case Kind::kImage:
      return ATK_ROLE_IMAGE;
    case Kind::kTabStrip:
      return ATK_ROLE_PAGE_TAB_LIST;
    case Kind::kVScrollBar:
      return ATK_ROLE_SCROLL_BAR;
    case Kind::kListView:
      return ATK_ROLE_TABLE;
    case Kind::kTreeView:
      return ATK_ROLE_TREE;
    case Kind::kMonthView:
      return ATK_ROLE_CALENDAR;
    default:
      return ATK_ROLE_UNKNOWN;
  }
}

// Judged by kind alone, so a disabled button still counts as focusable but lacks the enabled
// state.
bool AccessibleTakesFocus(Kind kind) {
  return kind != Kind::kLabel && kind != Kind::kFrame && kind != Kind::kImage &&
         kind != Kind::kLine;
}

// Keeps the text in the object's field and hands it out (the layer reads it, never frees it).
// Renewed on every ask, as the control may have changed; no property change is raised.
const gchar* Keep(gchar** field, const std::string& text) {
  // The pointer handed out earlier for this field dies here, so a caller that needs the text
  // beyond the next ask has to copy it. The first time the field is null, which g_free accepts.
  g_free(*field);
  *field = g_strdup(text.c_str());
  return *field;
}

const gchar* ControlName(AtkObject* object) {
  auto* self = reinterpret_cast<ControlAccessible*>(object);
  Window* control = ControlWindowOf(object);
  return Keep(&self->name, control != nullptr ? AccessibleNameOf(*control) : std::string());
}

// The value a person reads in the field.
const gchar* ControlDescription(AtkObject* object) {
  auto* self = reinterpret_cast<ControlAccessible*>(object);
  Window* control = ControlWindowOf(object);
  std::string value;
  if (control != nullptr &&
      (control->GetKind() == Kind::kTextBox || control->GetKind() == Kind::kComboBox)) {
    value = control->WindowText();
  }
  return Keep(&self->description, value);
}

// The set is a new reference that the caller has to release, as WalkAccessibleFrom does.
AtkStateSet* ControlStates(AtkObject* object) {
  AtkStateSet* states = atk_state_set_new();
  Window* control = ControlWindowOf(object);
  if (control == nullptr) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  if (control->IsShown()) {
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
  }
  if (control->IsEnabledInTree()) {
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  }
  if (AccessibleTakesFocus(control->GetKind()))
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
  auto* self = reinterpret_cast<ControlAccessible*>(object);
  if (self->system->FocusControl() == control) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  if (control->GetKind() == Kind::kCheckBox && static_cast<CheckBox*>(control)->Value() == 1) {
    atk_state_set_add_state(states, ATK_STATE_CHECKED);
  }
  if (control->GetKind() == Kind::kTextBox) {
    atk_state_set_add_state(states, ATK_STATE_EDITABLE);
    if (static_cast<TextBox*>(control)->MultiLine()) {
      atk_state_set_add_state(states, ATK_STATE_MULTI_LINE);
    } else {
      atk_state_set_add_state(states, ATK_STATE_SINGLE_LINE);
    }
  }
  return states;
}

gint ControlIndex(AtkObject* object) { return reinterpret_cast<ControlAccessible*>(object)->index; }

void control_accessible_init(ControlAccessible* self) {
  self->system = nullptr;
  self->top = 0;
  self->hwnd = 0;
  self->window = nullptr;
  self->index = -1;
  self->name = nullptr;
  self->description = nullptr;
}

void ControlFinalize(GObject* object) {
  auto* self = reinterpret_cast<ControlAccessible*>(object);
  g_free(self->name);
  g_free(self->description);
  G_OBJECT_CLASS(control_accessible_parent_class)->finalize(object);
}

void control_accessible_class_init(ControlAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = ControlFinalize;
  // The child functions are not replaced here, so a control reports no children; controls inside a
  // captioned frame appear beside it, directly under the area.
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = ControlName;
  atk->get_description = ControlDescription;
  atk->ref_state_set = ControlStates;
  atk->get_index_in_parent = ControlIndex;
}

// ----- The drawing area and its accessible object -----

// What the area keeps for its accessible children: one object per control window, kept while
// the window lives, and the order of the last listing.
struct AreaChildren {
  WindowSystem* system = nullptr;
  Hwnd hwnd = 0;
  // Holds one reference to each object. The keys serve for lookup and are not followed, since a
  // control may be gone before the next refresh.
  std::map<const Window*, AtkObject*> objects;
  std::vector<const Window*> order;
  const Window* focused = nullptr;
  ~AreaChildren() {
    // Only the area's own reference is given up here, and a client may still hold the object.
    // Clearing its system pointer first makes later questions find no control instead of reaching
    // into the window system.
    for (auto& [control, object] : objects) {
      reinterpret_cast<ControlAccessible*>(object)->system = nullptr;
      g_object_unref(object);
    }
  }
};

constexpr const char* kAccessibleChildrenKey = "veldra-accessible-children";

// GTK answers a null widget for an accessible object whose widget is destroyed, so null is
// accepted here and the callers then report no children.
AreaChildren* AreaChildrenOf(GtkWidget* area) {
  return area != nullptr
             ? static_cast<AreaChildren*>(g_object_get_data(G_OBJECT(area), kAccessibleChildrenKey))
             : nullptr;
}

// The shown controls of the window and of the forms inside it, in window order.
void CollectAccessibleControls(const Window& window, std::vector<Window*>* out) {
  for (Window* child : window.Children()) {
    if (!child->IsShown()) continue;
    // A control out of sight (empty, or left of or above its container) is no part of the form.
    const RectPx bounds = child->Bounds();
    // Only the left and top sides are tested: a control from x = -100 to -20 is left out with all
    // it holds, one that ends at x = 20 is kept, and so is one beyond the right or bottom edge.
    if (bounds.Width() <= 0 || bounds.Height() <= 0 || bounds.right <= 0 || bounds.bottom <= 0) {
      continue;
    }
    const Kind kind = child->GetKind();
    // Forms and user controls get no object of their own; what they hold is listed in their place.
    if (kind == Kind::kForm || kind == Kind::kUserControl) {
      CollectAccessibleControls(*child, out);
      continue;
    }
    if (kind == Kind::kComboEdit || kind == Kind::kLine || kind == Kind::kImageList ||
        kind == Kind::kToolTip || kind == Kind::kGridCells) {
      continue;
    }
    // A frame without a caption only holds others; they are listed in its place.
    if (kind != Kind::kFrame || !SpokenCaption(child->WindowText()).empty()) out->push_back(child);
    // A control goes in before its contents, so a captioned frame is followed by the controls it
    // holds.
    CollectAccessibleControls(*child, out);
  }
}

// Lists the controls again; objects of windows that are gone are let go.
void RefreshAccessibleChildren(GtkWidget* area, AtkObject* parent) {
  AreaChildren* children = AreaChildrenOf(area);
  if (children == nullptr) return;
  children->order.clear();
  Window* top = children->system->FromHandle(children->hwnd);
  std::vector<Window*> controls;
  // A top window that is gone gives an empty list, so the last loop releases all the objects.
  if (top != nullptr) CollectAccessibleControls(*top, &controls);
  // Objects of controls still present move from the old table into this one, so a client's
  // reference stays good from one listing to the next. What is left in the old table belongs to
  // controls no longer listed.
  std::map<const Window*, AtkObject*> kept;
  for (Window* control : controls) {
    AtkObject* object = nullptr;
    auto it = children->objects.find(control);
    if (it != children->objects.end()) {
      object = it->second;
      children->objects.erase(it);
    } else {
      object = ATK_OBJECT(g_object_new(control_accessible_get_type(), nullptr));
      auto* self = reinterpret_cast<ControlAccessible*>(object);
      self->system = children->system;
      self->top = children->hwnd;
      self->hwnd = control->hWnd();
      self->window = control;
      atk_object_set_parent(object, parent);
      // Set once, at creation; name, description and states are worked out again at each request.
      atk_object_set_role(object, AccessibleRoleOf(*control));
    }
    // Renumbered for kept objects too, as positions shift: of controls at 0, 1 and 2, the last
    // moves to 1 when the middle one is hidden.
    reinterpret_cast<ControlAccessible*>(object)->index = static_cast<gint>(children->order.size());
    kept[control] = object;
    children->order.push_back(control);
  }
  for (auto& [control, object] : children->objects) {
    reinterpret_cast<ControlAccessible*>(object)->system = nullptr;
    g_object_unref(object);
  }
  children->objects = std::move(kept);
}

struct AreaAccessible {
  GtkWidgetAccessible parent;
};
struct AreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

G_DEFINE_TYPE(AreaAccessible, area_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

GtkWidget* AreaWidgetOf(AtkObject* object) {
  return gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
}

gint AreaChildCount(AtkObject* object) {
  GtkWidget* area = AreaWidgetOf(object);
  // The only call that refreshes the listing, so controls added later have no object until the
  // count is asked again.
  RefreshAccessibleChildren(area, object);
  AreaChildren* children = AreaChildrenOf(area);
  return children != nullptr ? static_cast<gint>(children->order.size()) : 0;
}

// Reads the order left by the last count without refreshing it, so a client that counts once and
// then goes through the indices sees one stable listing. Before the first count it answers null.
AtkObject* AreaChild(AtkObject* object, gint index) {
  AreaChildren* children = AreaChildrenOf(AreaWidgetOf(object));
  if (children == nullptr || index < 0 || static_cast<size_t>(index) >= children->order.size()) {
    return nullptr;
  }
  AtkObject* child = children->objects[children->order[static_cast<size_t>(index)]];
  return child != nullptr ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

void area_accessible_init(AreaAccessible*) {}

void area_accessible_class_init(AreaAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = AreaChildCount;
  atk->ref_child = AreaChild;
}

struct AccessibleArea {
  GtkDrawingArea parent;
};
struct AccessibleAreaClass {
  GtkDrawingAreaClass parent_class;
};

G_DEFINE_TYPE(AccessibleArea, accessible_area, GTK_TYPE_DRAWING_AREA)

void accessible_area_init(AccessibleArea*) {}

void accessible_area_class_init(AccessibleAreaClass* klass) {
  // Makes GTK build an AreaAccessible when an area's accessible object is asked for, which brings
  // AreaChildCount and AreaChild into play.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), area_accessible_get_type());
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_FILLER);
}

void WalkAccessibleFrom(AtkObject* object, int depth, std::vector<AccessibleNode>* out) {
  // The count has to be asked before the first child, because for an area this call builds the
  // listing that the children are read from.
  const gint count = atk_object_get_n_accessible_children(object);
  for (gint i = 0; i < count; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (child == nullptr) continue;
    AccessibleNode node;
    node.depth = depth;
    node.role = atk_role_get_name(atk_object_get_role(child));
    const gchar* name = atk_object_get_name(child);
    node.name = name != nullptr ? name : "";
    const gchar* description = atk_object_get_description(child);
    node.description = description != nullptr ? description : "";
    AtkStateSet* states = atk_object_ref_state_set(child);
    if (states != nullptr) {
      node.focused = atk_state_set_contains_state(states, ATK_STATE_FOCUSED) != FALSE;
      node.enabled = atk_state_set_contains_state(states, ATK_STATE_ENABLED) != FALSE;
      node.showing = atk_state_set_contains_state(states, ATK_STATE_SHOWING) != FALSE;
      g_object_unref(states);
    }
    out->push_back(std::move(node));
    WalkAccessibleFrom(child, depth + 1, out);
    // Released only after the recursion. The node holds copies of the texts, which belong to the
    // child and may go with it.
    g_object_unref(child);
  }
}

}  // namespace

// The table keeps the address of the system, which therefore has to outlive the questions put to
// the area.
GtkWidget* NewAccessibleArea(WindowSystem& system, Hwnd hwnd) {
  GtkWidget* area = GTK_WIDGET(g_object_new(accessible_area_get_type(), nullptr));
  auto* children = new AreaChildren;
  children->system = &system;
  children->hwnd = hwnd;
  g_object_set_data_full(G_OBJECT(area), kAccessibleChildrenKey, children,
                         [](gpointer data) { delete static_cast<AreaChildren*>(data); });
  return area;
}

void UpdateAccessibleFocus(GtkWidget* area) {
  AreaChildren* children = AreaChildrenOf(area);
  if (children == nullptr) return;
  const Window* now = children->system->FocusControl();
  if (now == children->focused) return;
  const auto notify = [children](const Window* control, bool on) {
    // The old control may be gone by now, so the pointer serves as a key and is not followed. A
    // control without an object, such as one not listed yet, passes without a notice.
    auto it = children->objects.find(control);
    if (it != children->objects.end()) {
      atk_object_notify_state_change(it->second, ATK_STATE_FOCUSED, on ? TRUE : FALSE);
    }
  };
  notify(children->focused, false);
  notify(now, true);
  children->focused = now;
}

// The widget itself is not in the list; its children start at depth 0, each before its own
// children. A null widget gives an empty list.
std::vector<AccessibleNode> WalkAccessibleTree(GtkWidget* widget) {
  std::vector<AccessibleNode> nodes;
  if (widget != nullptr) WalkAccessibleFrom(gtk_widget_get_accessible(widget), 0, &nodes);
  return nodes;
}

}  // namespace QUARLO::Veldra::Platform::Ui

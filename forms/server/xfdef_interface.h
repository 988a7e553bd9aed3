// The COM contract of the form engine's public object XFDef: identifiers, ProgID, its interface,
// the interface of its events and the EventInfo record its Notify event carries.
// Thread-safety: an XFDef object belongs to the thread that created it; reference counts are
// atomic.
#pragma once

#include <cstdint>

#include "platform/com/connection_points.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Com::BSTR;
using Platform::Com::HRESULT;
using Platform::Com::VARIANT_BOOL;

inline constexpr const char* kXFDefProgId = "Formulo.XFDef";
inline constexpr const char* kXFDefDescription = "XFDef";

// {45b50515-cbcd-495d-bfb9-455e0325add0}
inline constexpr Platform::Com::CLSID CLSID_XFDef{
    0x45b50515, 0xcbcd, 0x495d, {0xbf, 0xb9, 0x45, 0x5e, 0x03, 0x25, 0xad, 0xd0}};
// {0f0f3041-bf50-420c-8120-4ac053b822c5}
inline constexpr Platform::Com::IID IID__XFDef{
    0x0f0f3041, 0xbf50, 0x420c, {0x81, 0x20, 0x4a, 0xc0, 0x53, 0xb8, 0x22, 0xc5}};
// {8a64cb02-d25c-482f-9dcb-e00f9ebc97d0}: the earlier identifier of the same interface.
inline constexpr Platform::Com::IID IID__XFDefEarlier{
    0x8a64cb02, 0xd25c, 0x482f, {0x9d, 0xcb, 0xe0, 0x0f, 0x9e, 0xbc, 0x97, 0xd0}};

// The form object's interface, members in slot order. Every member answers S_OK (E_POINTER for a
// null out pointer) and reports outcomes through its result and StatusId/StatusString.
class _XFDef : public Platform::Com::IUnknown {
 public:
  virtual HRESULT get_Parent(int32_t* window) = 0;
  virtual HRESULT put_Parent(int32_t window) = 0;
  virtual HRESULT put_XMLXPath(const BSTR& xpath) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT put_Visible(VARIANT_BOOL visible) = 0;
  virtual HRESULT get_Visible(VARIANT_BOOL* visible) = 0;
  virtual HRESULT put_Caption(BSTR* caption) = 0;
  virtual HRESULT get_Caption(BSTR* caption) = 0;
  virtual HRESULT put_width(int32_t width) = 0;
  virtual HRESULT get_width(int32_t* width) = 0;
  virtual HRESULT put_Height(int32_t height) = 0;
  virtual HRESULT get_Height(int32_t* height) = 0;
  virtual HRESULT put_Left(int32_t left) = 0;
  virtual HRESULT get_Left(int32_t* left) = 0;
  virtual HRESULT put_Top(int32_t top) = 0;
  virtual HRESULT get_Top(int32_t* top) = 0;
  virtual HRESULT put_ApplyButton(VARIANT_BOOL on) = 0;
  virtual HRESULT get_ApplyButton(VARIANT_BOOL* on) = 0;
  virtual HRESULT put_OutputXml(const BSTR& xml) = 0;
  virtual HRESULT get_OutputXml(BSTR* xml) = 0;
  virtual HRESULT put_InputXml(const BSTR& source) = 0;
  virtual HRESULT get_InputXml(BSTR* xml) = 0;
  virtual HRESULT put_XADef(const BSTR& source) = 0;
  virtual HRESULT get_XADef(BSTR* xml) = 0;
  virtual HRESULT put_XFDef(const BSTR& source) = 0;
  virtual HRESULT get_XFDef(BSTR* path) = 0;
  virtual HRESULT put_OKButtonCaption(const BSTR& caption) = 0;
  virtual HRESULT put_Modeless(VARIANT_BOOL on) = 0;
  virtual HRESULT get_Modeless(VARIANT_BOOL* on) = 0;
  virtual HRESULT put_SaveOnOK(VARIANT_BOOL on) = 0;
  virtual HRESULT get_SaveOnOK(VARIANT_BOOL* on) = 0;
  virtual HRESULT put_AllowPopups(VARIANT_BOOL on) = 0;
  virtual HRESULT get_AllowPopups(VARIANT_BOOL* on) = 0;
  virtual HRESULT get_StatusId(int32_t* id) = 0;
  virtual HRESULT get_StatusString(BSTR* text) = 0;
  virtual HRESULT get_UpdatedXml(BSTR* xml) = 0;
  virtual HRESULT SynchronizeUI(VARIANT_BOOL* result) = 0;
  virtual HRESULT Validate(VARIANT_BOOL* result) = 0;
  // Shows the form on the calling thread's window system (modal unless Modeless is set).
  virtual HRESULT show(VARIANT_BOOL* result) = 0;
  virtual HRESULT Save(const BSTR& destination, VARIANT_BOOL* result) = 0;
  virtual HRESULT CreateDefaultXml(BSTR* xml) = 0;
  virtual HRESULT setProperty(const BSTR& name, const BSTR& value, VARIANT_BOOL* result) = 0;
  virtual HRESULT getProperty(const BSTR& name, BSTR* value) = 0;
  // The control of a form element (it gives _XFDefControl); null when no shown control has
  // that "@" identifier.
  virtual HRESULT GetControl(const BSTR& id, Platform::Com::IUnknown** control) = 0;
};

// A control of a shown form, as GetControl and the sender of Notify give it. It names its window
// by handle: once the window is gone every member answers E_FAIL.
inline constexpr Platform::Com::IID IID__XFDefControl =
    Platform::Com::GuidLiteral("{47bcb6c8-cdd1-4254-bb7f-436a045a9695}");
class _XFDefControl : public Platform::Com::IUnknown {
 public:
  // The control array's name ("ctrl_txt") and the element's index in it.
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Index(int16_t* index) = 0;
  // The forms runtime's name of its kind ("TextBox", "ComboBox", "CheckBox", ...).
  virtual HRESULT get_TypeName(BSTR* name) = 0;
  virtual HRESULT get_hWnd(int32_t* window) = 0;
  // Its window text; setting it is typing the whole text (the form stores the value).
  virtual HRESULT get_Text(BSTR* text) = 0;
  virtual HRESULT put_Text(const BSTR& text) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;

 protected:
  ~_XFDefControl() = default;
};

// The events of XFDef (its source interface): a host's sink gives this interface and hands itself
// to the connection point that IConnectionPointContainer::FindConnectionPoint finds for it.
inline constexpr Platform::Com::IID IID___XFDef =
    Platform::Com::GuidLiteral("{e760a66f-97eb-4a8b-995e-b63e6ce8797c}");
inline constexpr Platform::Com::IID IID___XFDefEarlier =
    Platform::Com::GuidLiteral("{444220ed-83df-4334-a9d9-d1f88f12218b}");
inline constexpr Platform::Com::CLSID CLSID_EventInfo =
    Platform::Com::GuidLiteral("{627bff13-0893-45c9-9573-77ed5fb21848}");
inline constexpr Platform::Com::IID IID__EventInfo =
    Platform::Com::GuidLiteral("{f1dd4fb2-0529-400a-b96b-74628869a0d5}");
inline constexpr Platform::Com::IID IID__EventInfoEarlier =
    Platform::Com::GuidLiteral("{4ec3d049-49a7-43fd-8fdc-3309c3389b78}");

// The record of a Notify event: six read-write properties.
class _EventInfo : public Platform::Com::IUnknown {
 public:
  virtual HRESULT get_Name(BSTR* value) = 0;
  virtual HRESULT put_Name(const BSTR& value) = 0;
  virtual HRESULT get_Id(BSTR* value) = 0;
  virtual HRESULT put_Id(const BSTR& value) = 0;
  virtual HRESULT get_Args(BSTR* value) = 0;
  virtual HRESULT put_Args(const BSTR& value) = 0;
  virtual HRESULT get_szUserData0(BSTR* value) = 0;
  virtual HRESULT put_szUserData0(const BSTR& value) = 0;
  virtual HRESULT get_szUserData1(BSTR* value) = 0;
  virtual HRESULT put_szUserData1(const BSTR& value) = 0;
  virtual HRESULT get_KeyCode(int16_t* value) = 0;
  virtual HRESULT put_KeyCode(int16_t value) = 0;

 protected:
  ~_EventInfo() = default;
};

// A host's sink of XFDef's events, in their declaration order.
class __XFDef : public Platform::Com::IUnknown {
 public:
  // The dialog ended: -1 accepted, 0 otherwise; the sink may change it.
  virtual HRESULT EndDialog(int16_t* nResult) = 0;
  // A control or list view event; the sender is the control (_XFDefControl), the record's Id
  // names the element.
  virtual HRESULT Notify(Platform::Com::IUnknown* sender, _EventInfo* e) = 0;
  virtual HRESULT SetClientCtrlFocus(int16_t nMode) = 0;
  virtual HRESULT Apply() = 0;

 protected:
  ~__XFDef() = default;
};

}  // namespace QUARLO::Veldra::Formulo

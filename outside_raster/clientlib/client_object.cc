// The client object: reads the client configuration and opens image services.
#include <string>

#include "outside/ambrel/name_value_map.h"
#include "outside_raster/clientlib/client_objects.h"
#include "outside_raster/clientlib/com_object.h"
#include "platform/base/file_system.h"
#include "platform/base/os_path.h"
#include "utility/file_utils.h"
#include "utility/status.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::ClientLib {
namespace {

using GeneralUtilityLib::Status;
using Platform::Com::E_NOINTERFACE;
using Platform::Com::E_POINTER;
using Platform::Com::IID_IUnknown;
using Platform::Com::S_OK;
using Platform::Com::VARIANT_FALSE;
using Platform::Com::VARIANT_TRUE;

constexpr uint32_t kBadConfiguration = 0x4D01;
constexpr uint32_t kNotInitialised = 0x4D02;

// Counts the live objects of the classes derived from LibraryObject, whose constructor and
// destructor call ObjectCreated and ObjectDestroyed below.
std::atomic<int> g_live{0};

// Init must have succeeded once before OpenImageService gives out a service. Apart from null
// result pointers, failures come back as S_OK with a false or null result and the reasons in
// status_.
class ClientObject final : public LibraryObject<IQvxClientObject> {
 public:
  ClientObject() : LibraryObject(kInterfaces) {}

  // The configuration document's "AllowedSourceRoots" element (anywhere) names the folders the
  // client's services may read; a missing file keeps the process default.
  HRESULT Init(const BSTR& configurationFile, VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ClientObject.Init");
    *ret = VARIANT_FALSE;
    if (!configurationFile.empty() && Platform::AccessPath(configurationFile, 0)) {
      std::string text;
      (void)GeneralUtilityLib::ReadWholeFile(configurationFile, &text);
      GeneralUtilityLib::XmlHelper xml;
      // A document that does not load leaves roots_ and initialised_ as they were. The parser's
      // message is appended first and the summary prepended, so the summary heads the status.
      if (!xml.LoadXml(text)) {
        status_.Append(xml.GetStatus());
        status_.Prepend(kBadConfiguration,
                        "The client configuration '" + configurationFile + "' does not load.", "");
        return S_OK;
      }
      // roots_ is also the fallback, so a document without the element keeps the roots held so
      // far; while they are empty, NewImageService goes by its environment variable.
      roots_ = xml.SelectNodeText("//AllowedSourceRoots", roots_);
    }
    initialised_ = true;
    *ret = VARIANT_TRUE;
    return S_OK;
  }

  HRESULT OpenImageService(const BSTR& source, const BSTR& initialProperties,
                           IQvxImageService** service) override {
    if (service == nullptr) return E_POINTER;
    *service = nullptr;
    status_.Clear("ClientLib.ClientObject.OpenImageService");
    if (!initialised_) {
      status_.Append(kNotInitialised, "The client object has not been initialised.", "");
      return S_OK;
    }
    // The new service comes with one reference, which passes to the caller through *service on
    // success.
    IQvxImageService2* opened = NewImageService(roots_);
    VARIANT_BOOL ok = VARIANT_FALSE;
    (void)opened->Init(source, initialProperties, this, &ok);
    // The reasons are copied out before Release, which gives up the reference NewImageService
    // returned; the service must not be used after it.
    if (ok == VARIANT_FALSE) {
      BSTR text;
      (void)opened->get_Status(&text);
      (void)status_.Append(text);
      opened->Release();
      return S_OK;
    }
    *service = opened;
    return S_OK;
  }

  HRESULT get_Status(BSTR* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_.items.empty() ? std::string() : status_.ToString(nullptr);
    return S_OK;
  }

 private:
  // Static because it is handed to the base constructor before any member of the object exists.
  static constexpr Entry kInterfaces[] = {
      Gives<IQvxClientObject>(IID_IUnknown),
      Gives<IQvxClientObject>(IID_IQvxClientObject),
  };
  Status status_;
  std::string roots_;
  bool initialised_ = false;
};

}  // namespace

void ObjectCreated() { ++g_live; }
void ObjectDestroyed() { --g_live; }
int LiveObjectCount() { return g_live; }

IQvxClientObject* NewClientObject() {
  auto* client = new ClientObject;
  client->AddRef();
  return client;
}

}  // namespace QUARLO::Veldra::ClientLib

// The client library as an in-process COM server: its classes and the four exports.
#include "outside_raster/clientlib/client_objects.h"
#include "platform/com/inproc_server.h"

namespace QUARLO::Veldra::ClientLib {
namespace {

using namespace Platform::Com;

// A plain function, so that its address can be handed to the server below.
int LiveObjects() { return LiveObjectCount(); }

// Each row's versioned ProgID is the plain one with ".1" added, and its last entry makes a new
// object as IUnknown.
const ServerClass kClasses[] = {
    {CLSID_QvxClientObject, "QvxClientObject Class", std::string(kClientObjectProgId) + ".1",
     kClientObjectProgId, []() -> IUnknown* { return NewClientObject(); }},
    {CLSID_QvxImageWriter, "QvxImageWriter Class", std::string(kImageWriterProgId) + ".1",
     kImageWriterProgId, []() -> IUnknown* { return NewImageWriter(); }},
    {CLSID_QvxRequestAoi, "QvxRequestAoi Class", std::string(kRequestAoiProgId) + ".1",
     kRequestAoiProgId, []() -> IUnknown* { return NewRequestAoi(); }},
    {CLSID_QvxHistogramBuilder, "QvxHistogramBuilder Class",
     std::string(kHistogramBuilderProgId) + ".1", kHistogramBuilderProgId,
     []() -> IUnknown* { return NewHistogramBuilder(); }},
};

// Must stay below kClasses: both are set up at load time in order of definition, and the server is
// built from the table.
InprocServer g_server(kClasses, &LiveObjects);

}  // namespace
}  // namespace QUARLO::Veldra::ClientLib

// Stands outside the namespaces, hence the full name.
VELDRA_INPROC_SERVER_EXPORTS(QUARLO::Veldra::ClientLib::g_server)

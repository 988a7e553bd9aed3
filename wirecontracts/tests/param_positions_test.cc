/*
 * Checks that the named parameter positions agree with the parameter lists that the RPC interfaces
 * declare. The first test builds small lists through ParamList to show that their length must
 * equal the kCount of the positions type. The second walks a table of procedures from both
 * interfaces, looks each up by number and compares its declared parameters with the named indexes.
 */
#include "wirecontracts/param_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "wirecontracts/central_server_interface.h"
#include "wirecontracts/service_provider_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Rpc = Platform::Rpc;

// kCount comes last, so it equals the number of positions before it, here 2.
struct TwoPositions {
  enum : size_t { kFirst, kSecond, kCount };
};

TEST(ParamPositionsTest, AListOfAnotherLengthThanItsPositionsIsRefused) {
  EXPECT_EQ(ParamList<TwoPositions>({Rpc::InString(), Rpc::InLong()}).size(), 2u);
  // Both directions count as a mismatch: one parameter is too few for two positions, and three are
  // too many.
  EXPECT_THROW(ParamList<TwoPositions>({Rpc::InString()}), std::logic_error);
  EXPECT_THROW(ParamList<TwoPositions>({Rpc::InString(), Rpc::InLong(), Rpc::InLong()}),
               std::logic_error);
}

// Every array of both interfaces is sized by the parameter its positions call the size, and the
// strings the routines write into are in/out strings.
TEST(ParamPositionsTest, NamedPositionsMatchTheDeclaredParameters) {
  namespace P = ServiceProviderRpcParams;
  namespace S = ServerRpcParams;
  // The positions come from unrelated unscoped enums; storing them as size_t gives them one type
  // to compare and index with.
  struct Case {
    const Rpc::InterfaceSpec& spec;
    uint16_t opnum;
    size_t size;
    size_t buffer;
    size_t status;  // an in/out string
  };
  const Rpc::InterfaceSpec& provider = ServiceProviderRpcSpec();
  const Rpc::InterfaceSpec& server = ServerRpcSpec();
  // A positions type shared by two procedures gets a row for each, since each procedure has its
  // own declaration. GetListenerStatus has no kStatus, so its kUnused string at index 0 fills that
  // column.
  const Case cases[] = {
      {provider, kRpcGetImageServiceInfo, P::SessionBuffer::kSize, P::SessionBuffer::kBuffer,
       P::SessionBuffer::kStatus},
      {provider, kRpcGetClientProperties, P::SessionBuffer::kSize, P::SessionBuffer::kBuffer,
       P::SessionBuffer::kStatus},
      {provider, kRpcGetServiceMetadata, P::SessionTextBuffer::kSize, P::SessionTextBuffer::kBuffer,
       P::SessionTextBuffer::kStatus},
      {provider, kRpcGetImageMetadata, P::SessionTextBuffer::kSize, P::SessionTextBuffer::kBuffer,
       P::SessionTextBuffer::kStatus},
      {provider, kRpcGetDefinition, P::GetDefinition::kSize, P::GetDefinition::kBuffer,
       P::GetDefinition::kStatus},
      {provider, kRpcStreamImageBuffer, P::StreamImageBuffer::kSize, P::StreamImageBuffer::kBuffer,
       P::StreamImageBuffer::kStatus},
      {provider, kRpcGetListenerStatus, P::GetListenerStatus::kSize, P::GetListenerStatus::kBuffer,
       P::GetListenerStatus::kUnused},
      {provider, kRpcGetProviderInfo, P::GetProviderInfo::kSize, P::GetProviderInfo::kBuffer,
       P::GetProviderInfo::kStatus},
      {provider, kRpcGetServiceStates, P::GetServiceStates::kSize, P::GetServiceStates::kBuffer,
       P::GetServiceStates::kStatus},
      {server, kServerRegisterServiceProvider, S::Document::kSize, S::Document::kDocument,
       S::Document::kStatus},
      {server, kServerGetServicesToLoadFor, S::Document::kSize, S::Document::kDocument,
       S::Document::kStatus},
  };
  for (const Case& c : cases) {
    // The fatal assertions end the test here, because the lines below dereference the pointer and
    // index the list.
    const Rpc::ProcedureSpec* procedure = c.spec.Find(c.opnum);
    ASSERT_NE(procedure, nullptr) << c.opnum;
    // The largest index must lie inside the list: GetDefinition uses 2, 3 and 4, so it needs at
    // least five parameters.
    ASSERT_GT(procedure->params.size(), std::max({c.size, c.buffer, c.status})) << procedure->name;
    // sizeParam on the array holds the index of its size parameter, so StreamImageBuffer's buffer
    // at 2 must point to 1.
    EXPECT_EQ(procedure->params[c.buffer].sizeParam, static_cast<int>(c.size)) << procedure->name;
    EXPECT_EQ(procedure->params[c.status].kind, Rpc::ParamKind::kInOutString) << procedure->name;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore

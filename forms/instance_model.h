// The instance model: element and attribute records, record sets and repeated-group lists.
// Not thread-safe: the records belong to one form's shared state on its user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

// One element of an instance.
struct NodeInfo {
  std::string szName;
  std::string szValue;  // the stored value
  Platform::Xml::Node xmlNode_;
  std::string szParents;  // document path, beginning with "/#document"
  std::string szTrueParent;
};

// One attribute of an instance.
struct AttribInfo {
  std::string szNode_;
  std::string szAttribute;
  std::string szValue;
  bool bHasParent = false;
  Platform::Xml::Node xmlNode_;  // the attribute node
  std::string szParents;         // document path of the owning element
  bool bGotCreated = false;
  std::string szTrueParent;
  int16_t nFlags = 0;
};

// Record-set flag bits.
inline constexpr int16_t kInstanceGroupOccurrence = 1;
inline constexpr int16_t kInstanceKeyed = 2;

// The records of one document or of one group occurrence, in the order they were built.
struct xmlInstance {
  std::vector<std::shared_ptr<NodeInfo>> cNodes_;
  std::vector<std::shared_ptr<AttribInfo>> aNodes_;
  int32_t nChild = 0;    // kept equal to cNodes_.size() by AddNode
  int32_t nAttribs = 0;  // kept equal to aNodes_.size() by AddAttrib
  int16_t nFlags = 0;
  int32_t nEmptyNodeCnt = 0;
  std::string szKey;

  void AddNode(std::shared_ptr<NodeInfo> node);
  void AddAttrib(std::shared_ptr<AttribInfo> attrib);
};

// A record found by a lookup: an element record or an attribute record (at most one is set).
struct ModelRecord {
  std::shared_ptr<NodeInfo> node;
  std::shared_ptr<AttribInfo> attrib;

  [[nodiscard]] bool IsEmpty() const { return !node && !attrib; }
  [[nodiscard]] std::string Value() const;
  void SetValue(const std::string& value) const;
};

// The occurrences of one repeated group, in document order.
class clsColNames {
 public:
  // The last record added; false when the list is empty.
  [[nodiscard]] bool getColNew(std::shared_ptr<xmlInstance>* record) const;
  void addxmlInst(std::shared_ptr<xmlInstance> record);
  // Removes the occurrence at a 0-based position; false outside the list.
  bool RemoveAt(size_t position);
  [[nodiscard]] const std::vector<std::shared_ptr<xmlInstance>>& getColxmlInst() const {
    return occurrences_;
  }

 private:
  std::vector<std::shared_ptr<xmlInstance>> occurrences_;
};

// Group path -> occurrence list (paths compared without regard to case, as keyed collections do),
// and the group paths in the order in which each was first added.
class clsGrpNames {
 public:
  // Appends the record to the group's occurrences, creating the group when new; true.
  bool addNode(const std::string& path, std::shared_ptr<xmlInstance> instance);
  // The group's occurrence list; false, *names untouched, when the path is unknown.
  [[nodiscard]] bool getColGrp(const std::string& path, std::shared_ptr<clsColNames>* names) const;
  [[nodiscard]] const std::map<std::string, std::shared_ptr<clsColNames>>& getColNodes() const {
    return groups_;
  }
  [[nodiscard]] const std::vector<std::string>& getColxPaths() const { return paths_; }

 private:
  std::map<std::string, std::shared_ptr<clsColNames>> groups_;  // lower-cased path
  std::vector<std::string> paths_;
};

}  // namespace QUARLO::Veldra::Formulo

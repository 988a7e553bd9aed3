/*
 * Keeps element and attribute records in shared lists and files the occurrences of repeated groups
 * under a path compared without regard to case. Records and occurrence lists are handed out as
 * shared pointers, so a SetValue or RemoveAt made through a lookup result changes what other
 * holders see. The XML document itself is not touched here.
 */
#include "forms/instance_model.h"

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo {

void xmlInstance::AddNode(std::shared_ptr<NodeInfo> node) {
  cNodes_.push_back(std::move(node));
  nChild = static_cast<int32_t>(cNodes_.size());
}

void xmlInstance::AddAttrib(std::shared_ptr<AttribInfo> attrib) {
  aNodes_.push_back(std::move(attrib));
  nAttribs = static_cast<int32_t>(aNodes_.size());
}

std::string ModelRecord::Value() const {
  if (node) return node->szValue;
  if (attrib) return attrib->szValue;
  return "";
}

void ModelRecord::SetValue(const std::string& value) const {
  if (node) node->szValue = value;
  if (attrib) attrib->szValue = value;
}

bool clsColNames::getColNew(std::shared_ptr<xmlInstance>* record) const {
  if (occurrences_.empty()) return false;
  *record = occurrences_.back();
  return true;
}

bool clsColNames::RemoveAt(size_t position) {
  if (position >= occurrences_.size()) return false;
  occurrences_.erase(occurrences_.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

void clsColNames::addxmlInst(std::shared_ptr<xmlInstance> record) {
  occurrences_.push_back(std::move(record));
}

bool clsGrpNames::addNode(const std::string& path, std::shared_ptr<xmlInstance> instance) {
  // A new key starts as a null pointer, which tells the first addition from later ones and keeps
  // paths_ at one entry per group: /A/B and then /a/b give one group with two occurrences, listed
  // as /A/B.
  std::shared_ptr<clsColNames>& names = groups_[ToLower(path)];
  if (!names) {
    names = std::make_shared<clsColNames>();
    paths_.push_back(path);
  }
  names->addxmlInst(std::move(instance));
  return true;
}

bool clsGrpNames::getColGrp(const std::string& path, std::shared_ptr<clsColNames>* names) const {
  const auto it = groups_.find(ToLower(path));
  if (it == groups_.end()) return false;
  *names = it->second;
  return true;
}

}  // namespace QUARLO::Veldra::Formulo

/*
 * Keeps a list of texts with one selected index, and maps calls by name onto the typed methods,
 * checking the argument count before touching the list.
 */
#include "discovery/combo_box.h"

#include "shell/runtime_error.h"

namespace brevlink {

void ComboBox::Clear() {
  items_.clear();
  index_ = -1;
}

void ComboBox::AddItem(std::string item) {
  // The cap keeps ListCount within int16_t, whose largest value is 32767.
  if (items_.size() >= 32767) Raise(kErrOverflow);
  items_.push_back(std::move(item));
}

void ComboBox::ListIndex(int16_t index) {
  // With three items, -1 to 2 are accepted. A refused index leaves the selection as it was, and
  // Text relies on this check when it indexes items_.
  if (index < -1 || index >= ListCount()) Raise(kErrInvalidPropertyValue);
  index_ = index;
}

std::string ComboBox::Text() const { return index_ < 0 ? std::string() : items_[static_cast<size_t>(index_)]; }

Variant ComboBox::Invoke(std::string_view name, CallKind kind, Args args) {
  auto want = [&](size_t n) {
    if (args.size() != n) Raise(kErrWrongArgumentCount);
  };
  if (name == "Clear" && kind == CallKind::Method) {
    want(0);
    Clear();
    return {};
  }
  if (name == "AddItem" && kind == CallKind::Method) {
    want(1);
    AddItem(args[0].ToString());
    return {};
  }
  if (name == "ListCount" && kind == CallKind::PropertyGet) {
    want(0);
    return Variant(ListCount());
  }
  if (name == "ListIndex" && kind == CallKind::PropertyGet) {
    want(0);
    return Variant(ListIndex());
  }
  // The same name serves reading and writing; the call kind tells them apart.
  if (name == "ListIndex" && kind == CallKind::PropertyPut) {
    want(1);
    ListIndex(args[0].ToInt16());
    return {};
  }
  return Dispatch::Invoke(name, kind, args);
}

}  // namespace brevlink

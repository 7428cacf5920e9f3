// A combo box for C++ hosts and tests: the four members port discovery calls
// by name (Clear, AddItem, ListCount, ListIndex), over a list of texts.
// ListIndex is -1 for no selection; setting it outside -1..ListCount-1 fails
// with 380 (invalid property value). Clear also drops the selection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/dispatch.h"

namespace brevlink {

inline constexpr int32_t kErrInvalidPropertyValue = 380;
inline constexpr int32_t kErrWrongArgumentCount = 450;

class ComboBox : public Dispatch {
 public:
  static std::shared_ptr<ComboBox> Make() { return std::make_shared<ComboBox>(); }

  void Clear();
  void AddItem(std::string item);
  int16_t ListCount() const { return static_cast<int16_t>(items_.size()); }
  int16_t ListIndex() const { return index_; }
  void ListIndex(int16_t index);

  const std::vector<std::string>& Items() const { return items_; }
  // The selected item's text; empty with no selection.
  std::string Text() const;

  Variant Invoke(std::string_view name, CallKind kind, Args args) override;

 private:
  std::vector<std::string> items_;
  int16_t index_ = -1;
};

}  // namespace brevlink

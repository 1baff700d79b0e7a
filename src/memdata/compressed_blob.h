#pragma once
#include "memdata/blob.h"

namespace vorn {

class TCompressedBlob : public TBlob {
 public:
  using TBlob::TBlob;
  std::string ClassName() const override { return "TCompressedBlob"; }
};

}  // namespace vorn

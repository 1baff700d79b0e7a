#pragma once
// TParamType: the direction of a statement parameter, shared by the
// platform's TParam and the internal commands' parameter descriptors.

namespace vorn {

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

}  // namespace vorn

#pragma once
// TPoolingOptions: a connection component's pooling settings (plain values,
// no side effects when set). Part of the pool key.

namespace vorn {

struct TPoolingOptions {
  int PoolId = 0;
  // Idle connections the sweep's surplus rule leaves open.
  int MinPoolSize = 0;
  // Connections of one pool handed out at once; also the ring size.
  int MaxPoolSize = 100;
  // Milliseconds a connection may live from its connect; 0 = no limit.
  int ConnectionLifetime = 0;
  // Probe every idle connection before handing it out.
  bool Validate = false;
  bool operator==(const TPoolingOptions&) const = default;
};

}  // namespace vorn

#include "tds/tds_login_record.h"

#include <algorithm>

namespace vorn {

void TTDSLoginRecord::WipePassword() {
  // volatile keeps the compiler from dropping the stores on a dying string.
  volatile char* p = password.data();
  for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
  password.clear();
}

}  // namespace vorn

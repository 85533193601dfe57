/* The R5900 has no 64-bit multiply or divide, and Debian's libgcc for mipsel is
 * o32, so guests carry their own helpers for long long arithmetic. */
#include "kiln_guest.h"

typedef long long di;
typedef unsigned long long udi;

udi __udivmoddi4(udi n, udi d, udi *rem);

__attribute__((weak)) udi __udivmoddi4(udi n, udi d, udi *rem) {
  udi q = 0, r = 0;
  if (d == 0) {
    /* Mirror the hardware's 32-bit behaviour loosely: no trap. */
    if (rem) *rem = n;
    return ~0ull;
  }
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= 1ull << i;
    }
  }
  if (rem) *rem = r;
  return q;
}

__attribute__((weak)) udi __udivdi3(udi n, udi d) { return __udivmoddi4(n, d, 0); }

__attribute__((weak)) udi __umoddi3(udi n, udi d) {
  udi r;
  __udivmoddi4(n, d, &r);
  return r;
}

__attribute__((weak)) di __divdi3(di a, di b) {
  int neg = (a < 0) ^ (b < 0);
  udi ua = a < 0 ? -(udi)a : (udi)a;
  udi ub = b < 0 ? -(udi)b : (udi)b;
  udi q = __udivmoddi4(ua, ub, 0);
  return neg ? -(di)q : (di)q;
}

__attribute__((weak)) di __moddi3(di a, di b) {
  udi ua = a < 0 ? -(udi)a : (udi)a;
  udi ub = b < 0 ? -(udi)b : (udi)b;
  udi r;
  __udivmoddi4(ua, ub, &r);
  return a < 0 ? -(di)r : (di)r;
}

__attribute__((weak)) di __muldi3(di a, di b) {
  udi ua = (udi)a, ub = (udi)b, r = 0;
  while (ub) {
    if (ub & 1) r += ua;
    ua <<= 1;
    ub >>= 1;
  }
  return (di)r;
}

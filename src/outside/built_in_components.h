#ifndef QNAGENT_OUTSIDE_BUILT_IN_COMPONENTS_H_
#define QNAGENT_OUTSIDE_BUILT_IN_COMPONENTS_H_

namespace qnagent::outside {

// Registers this build's implementation of every outside component with the
// component registry. Safe to call more than once.
void RegisterBuiltInComponents();

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_BUILT_IN_COMPONENTS_H_

#include "platform/linux/machine_protector.h"

namespace veltrin::platform::linux {

const Error ErrUnprotect = errors::New("unprotect: data is damaged or was sealed under another machine key");
const Error ErrNoMachineKey = errors::New("machine key missing");
const Error ErrMachineKeyDamaged = errors::New("machine key damaged");

// The associated data binds sealed data to this use, so nothing sealed under the same key for
// another purpose opens.
MachineProtector::MachineProtector(std::filesystem::path keyPath)
    : SealedKeyProtector(std::move(keyPath), {"machine key", "veltrin machine data v1", ErrUnprotect, ErrNoMachineKey,
                                              ErrMachineKeyDamaged, DamagedKey::Keep}) {}

}  // namespace veltrin::platform::linux

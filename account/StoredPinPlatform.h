#pragma once

#include "account/AutostartEntry.h"
#include "account/ExecutableIdentity.h"
#include "account/PinScrambler.h"
#include "account/SecretStore.h"
#include "account/StoredPinFlag.h"

#include <memory>

// Where VoipConfig keeps the stored PIN and the autostart setting on this desktop: the keyring,
// the note in the program's settings that a PIN is stored there, the identity that binds the PIN
// to the executable, and the autostart entry. The defaults are the running program's; tests hand
// in their own identity, keyring and entry path.
struct StoredPinPlatform
{
    std::shared_ptr<const SecretStore> secrets = std::make_shared<SecretStore>();
    StoredPinFlag storedFlag;
    ExecutableIdentitySource identity = &ExecutableIdentity::ofRunningProgram;
    PinScrambler scrambler;
    AutostartEntry autostart{AutostartEntry::defaultEntryPath(), AutostartEntry::runningExecutablePath()};
};

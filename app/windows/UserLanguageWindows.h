#pragma once
// The user's user-interface language as Windows reports it, asked for at every call.
#include "update/Texts.h"

namespace tavisk {

class CUserUiLanguage : public ILanguageSource {
public:
    uint16_t UserUiLanguage() const override;
};

} // namespace tavisk

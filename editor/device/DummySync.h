#pragma once
// The session of a document that is bound to no hub: every operation does
// nothing and answers no, zero or empty.

#include "device/NullSync.h"

class DummySync final : public NullSync
{
};

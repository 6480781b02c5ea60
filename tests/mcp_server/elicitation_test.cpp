#include "tool_call_fixture.h"

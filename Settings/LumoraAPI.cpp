/*
 * Supplies a null hub interface, so callers must check it first.
 */
#include "Settings/LumoraAPI.h"

extern "C" ILumoraAPI* getLumoraAPI()
{
    return nullptr;
}

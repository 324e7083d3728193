#include "terminal/identity.h"

void IdentityStart() {}

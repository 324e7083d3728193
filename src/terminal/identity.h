// The program's identity texts and the error log's location.
#pragma once

void IdentityStart();

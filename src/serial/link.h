// Operations on the link to the caller.
#pragma once

// Hands one character to the caller's line.
void SendChar(char c);

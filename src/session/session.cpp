/*
 * Defines the shared session record, which starts as a local session.
 */
#include "session/session.h"

SessionRecord session;

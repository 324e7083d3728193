#include "multitask/environment.h"

EnvironmentUnit environment;

void GiveTimeSlice() {
    if (environment.timeSliceHook) environment.timeSliceHook();
}

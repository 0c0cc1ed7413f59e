// The update worker thread.
#pragma once

// Runs one update for the UPDATE_PARAM_S it is given.
int UPDATE_LoadUpdate(void *pvParam);

// The "flashcp" applet.
#pragma once

int FLASHCP_Main(int argc, char **argv);

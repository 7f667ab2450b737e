#include "Source/QuorvalenApp.h"

START_JUCE_APPLICATION (QuorvalenApp)

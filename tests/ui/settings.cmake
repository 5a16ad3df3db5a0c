# Tests of the settings tab.

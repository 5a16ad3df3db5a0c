# Tests of the devices and plans sheets.

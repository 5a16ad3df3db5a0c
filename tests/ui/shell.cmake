# Tests of the app shell: tray, root window, banner, entry flow, helpers.

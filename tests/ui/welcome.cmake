# Tests of the welcome, sign-in and onboarding screens.

// The shell's onboarding view while setup is not done: the setup flow itself.
export { default } from "../../onboarding/Onboarding";

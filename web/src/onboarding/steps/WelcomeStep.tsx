import { Wordmark } from "../../release_notes/Wordmark";
import { runDetection } from "../detection";
import { onboarding } from "../store";

export function WelcomeStep() {
  const start = () => {
    onboarding().goTo("backends");
    void runDetection();
  };
  return (
    <div className="flex flex-col items-center gap-5 text-center">
      <img src="/velto-logo.png" alt="" width={88} height={88} draggable={false} className="h-[88px] w-[88px] select-none" />
      <h1 className="flex items-baseline gap-2 text-3xl font-semibold">
        <Wordmark />
        <span className="kh-ob-dim text-sm font-normal">by Marrowfield</span>
      </h1>
      <p className="kh-ob-dim max-w-md text-sm">
        Private, local AI chat that works right away. No extra software to install. Your chats stay on your machine.
      </p>
      <button type="button" className="kh-ob-btn kh-ob-primary" onClick={start}>
        Get Started
      </button>
    </div>
  );
}

// What Remote Access does, step by step, and what a paired device may do.
import { SubFold } from "../../controls";
import { REMOTE_PERMISSION_ROWS } from "./permission_rows";

const STEPS: { title: string; text: string }[] = [
  { title: "Open the Remote tab", text: "Remote Access lives in the Remote tab of the sidebar. Pick the chat to continue and how the phone reaches it." },
  { title: "Dispatch over LAN", text: "The phone talks to this computer directly over your local network. Both must be on the same network." },
  {
    title: "Dispatch over the internet",
    text: "A Cloudflare quick tunnel gives the session a public https address that exists only while the chat is dispatched. Traffic is encrypted between each device and Cloudflare, not end to end.",
  },
  {
    title: "Scan the QR or enter the passcode",
    text: "The phone pairs with the QR code or the passcode shown in the Remote tab. The passcode rotates; \"Restart\" in the Remote tab keeps the chat and issues a fresh one.",
  },
  {
    title: "Endpoint & disconnecting",
    text: "The local server listens on port 11435. Paired devices appear under \"Connected Devices\" here, where each can be disconnected. \"Stop\" in the Remote tab stops the server and the tunnel.",
  },
];

export function HowItWorks() {
  return (
    <SubFold label="How it works">
      <p>
        Remote Access continues a chat from your phone or any other device while the model keeps running on this machine. Only the chat with the paired
        device leaves the computer: directly over the network with LAN, through Cloudflare with Internet.
      </p>
      <p>
        Persona settings are not bidirectionally synced. A dispatched chat carries its desktop instructions to the phone. Persona changes on the phone stay
        in that browser and do not update the desktop persona.
      </p>
      <ol className="list-decimal space-y-1 pl-5">
        {STEPS.map((step) => (
          <li key={step.title}>
            <strong>{step.title}</strong>: {step.text}
          </li>
        ))}
      </ol>
      <p className="font-medium">What a paired device may do</p>
      <ul className="list-disc space-y-1 pl-5">
        {REMOTE_PERMISSION_ROWS.map((row) => (
          <li key={row.key}>
            <strong>{row.label}</strong>: {row.description}
          </li>
        ))}
      </ul>
      <p>All four are off until you switch them on.</p>
      <p>Tip: pair only devices you trust, and turn off permissions you don't need, a paired phone acts with whatever scopes are enabled here.</p>
    </SubFold>
  );
}

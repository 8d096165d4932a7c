// What a browser tab shows when the browser host will not serve it: the
// address had no secret or one from an earlier start, or it is the separate
// onboarding address earlier versions printed. It names the one way forward.
export const ACCESS_TITLE = "Open Velto AI from the address it printed";

export default function BrowserAccessScreen() {
  return (
    <div
      id="kh-browser-access"
      style={{
        position: "fixed",
        inset: 0,
        background: "#171717",
        color: "#e5e5e5",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 14,
        fontFamily: "system-ui",
        padding: 24,
        textAlign: "center",
      }}
    >
      <div style={{ fontSize: 18, fontWeight: 600 }}>{ACCESS_TITLE}</div>
      <div style={{ fontSize: 13, color: "#9ca3af", maxWidth: 520, lineHeight: 1.5 }}>
        This address does not reach the running Velto AI: it is from an earlier start, or it lacks the part
        after “#secret=”. Open the address that <code>velto --browser</code> printed when it started, the
        line beginning with “Velto AI browser host:”.
      </div>
    </div>
  );
}

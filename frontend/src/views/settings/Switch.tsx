// An on/off switch of a settings line.
export default function Switch({ on, busy, onClick, label }: { on: boolean; busy?: boolean; onClick(): void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? 'switch on' : 'switch'}
      disabled={busy}
      onClick={onClick}
    >
      <span className="switch-knob" />
    </button>
  );
}

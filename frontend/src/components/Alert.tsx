import './shared.css';

// A view's error line: the message as it came, and a close button named `closeLabel`.
export default function Alert({ message, closeLabel, onClose, testId }: { message: string; closeLabel: string; onClose(): void; testId?: string }) {
  if (message === '') return null;
  return (
    <div className="ui-alert" data-testid={testId}>
      <span>{message}</span>
      <button type="button" className="btn-icon" aria-label={closeLabel} onClick={onClose}>
        ✕
      </button>
    </div>
  );
}

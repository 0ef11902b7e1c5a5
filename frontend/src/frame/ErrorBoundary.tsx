import { Component, type ReactNode } from 'react';
import { withTranslation, type WithTranslation } from 'react-i18next';

interface Props extends WithTranslation {
  viewId: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

// Keeps a view that throws while rendering from taking the frame down with it.
class ErrorBoundaryInner extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown) {
    console.error(`view ${this.props.viewId} failed`, error);
  }

  componentDidUpdate(previous: Props) {
    if (previous.viewId !== this.props.viewId && this.state.error) this.setState({ error: null });
  }

  render() {
    const { t } = this.props;
    if (this.state.error) {
      return (
        <div className="view-failed" data-testid="view-failed">
          <div className="emoji view-failed-icon">⚠️</div>
          <div className="view-failed-title">{t('app.viewLoadFailed')}</div>
          <div className="view-failed-message text-adaptive-muted">{this.state.error.message}</div>
          <button type="button" className="btn" onClick={() => this.setState({ error: null })}>
            {t('app.retry')}
          </button>
        </div>
      );
    }
    return this.props.children;
  }
}

export default withTranslation()(ErrorBoundaryInner);

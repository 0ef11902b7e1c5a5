import { useReducer } from 'react';
import { useTranslation } from 'react-i18next';
import { openWithSystem } from '../../shell';
import { helpReducer, initialHelp } from './helpModel';
import { HELP_DESK, SECTIONS, WEB_SITE } from './sections';
import './help.css';

const SIGN = { tip: '💡', warning: '⚠' } as const;

export default function HelpView() {
  const { t } = useTranslation();
  const [{ sectionId, open }, dispatch] = useReducer(helpReducer, SECTIONS[0].id, initialHelp);
  const section = SECTIONS.find((s) => s.id === sectionId) ?? SECTIONS[0];
  const follow = (address: string) => openWithSystem(address).catch(() => {});

  return (
    <div className="help-view" data-testid="help">
      <div className="help-sections">
        <h1 className="help-title">{t('help.title')}</h1>
        {SECTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            className={s.id === sectionId ? 'help-section active' : 'help-section'}
            data-section={s.id}
            onClick={() => dispatch({ type: 'choose', sectionId: s.id })}
          >
            <span className="emoji">{s.icon}</span> {t(s.titleKey)}
          </button>
        ))}
      </div>
      <div className="help-body">
        <div className="help-head">
          <span className="emoji help-icon">{section.icon}</span>
          <div>
            <h2>{t(section.titleKey)}</h2>
            <div className="text-adaptive-muted">
              {section.questions.length} {t('help.questionsCount')}
            </div>
          </div>
        </div>
        <div className="help-questions">
          {section.questions.map(({ tag, q, a }, i) => {
            const n = i + 1;
            const isOpen = open === n;
            return (
              <div key={n} className={tag ? `help-q help-${tag}` : 'help-q'} data-question={n} data-open={isOpen ? 'true' : 'false'}>
                <button type="button" className="help-q-button" aria-expanded={isOpen} onClick={() => dispatch({ type: 'toggle', question: n })}>
                  {tag && <span className="emoji">{SIGN[tag]} </span>}
                  {t(q)}
                </button>
                {isOpen && <div className="help-a text-adaptive-secondary">{t(a)}</div>}
              </div>
            );
          })}
        </div>
        <div className="help-footer">
          <span className="text-adaptive-muted">{t('help.contactHint')}</span>
          <a href={WEB_SITE} onClick={(e) => (e.preventDefault(), follow(WEB_SITE))} data-testid="help-site">
            {WEB_SITE.replace(/^https:\/\//, '').replace(/\/$/, '')}
          </a>
          <a href={HELP_DESK} onClick={(e) => (e.preventDefault(), follow(HELP_DESK))} data-testid="help-mail">
            {HELP_DESK.replace(/^mailto:/, '')}
          </a>
        </div>
      </div>
    </div>
  );
}

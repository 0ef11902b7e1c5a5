import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';

const resources = {
  en: {
    translation: {
      app: {
        activeTasks: 'Active tasks',
        waiting: 'Asking the back-end…',
        failed: 'The back-end did not answer: {{error}}',
        maximize: 'Maximize',
        lastDrop: 'Dropped: {{paths}}',
      },
    },
  },
  zh: {
    translation: {
      app: {
        activeTasks: '活动任务',
        waiting: '正在询问后端…',
        failed: '后端没有回应：{{error}}',
        maximize: '最大化',
        lastDrop: '已拖入：{{paths}}',
      },
    },
  },
};

export async function setupTranslations() {
  await i18n.use(initReactI18next).init({
    resources,
    lng: 'en',
    fallbackLng: 'en',
    interpolation: { escapeValue: false },
  });
  return i18n;
}

export default i18n;

export default {
  page: "ページ",
  total: "合計 {{count}} 件"
};

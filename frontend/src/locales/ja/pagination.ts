export default {
  pageSize: "1 ページの件数",
  page: "ページ",
  total: "合計 {{count}} 件"
};

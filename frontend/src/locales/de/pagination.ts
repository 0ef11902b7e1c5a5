export default {
  pageSize: "Einträge pro Seite",
  page: "Seite",
  total: "{{count}} insgesamt"
};

export default {
  page: "Seite",
  total: "{{count}} insgesamt"
};
